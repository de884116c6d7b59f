// The number reader against strtod: the same values, bit for bit, and the
// same place where reading stops, whatever the text and however it falls
// across the reader's buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "oracles.h"
#include "samples/number_reader.h"

namespace {

struct reading {
    std::vector<double> values;
    long long stop;
    bool at_text = false;
};

reading strtod_reading(const std::string &text) {
    reading r;
    r.values = strtod_values(text, r.stop);
    return r;
}

reading reader_reading(const std::string &text, std::size_t cap) {
    const int fd = memfd_create("column", 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    std::vector<char> buf(cap + 1);
    number_reader reader(fd, buf.data(), cap);
    reading r;
    double v;
    while (reader.next(v))
        r.values.push_back(v);
    r.stop = reader.stop_offset();
    r.at_text = reader.stopped_at_text();
    EXPECT_EQ(reader.read_error(), 0);
    close(fd);
    return r;
}

void expect_like_strtod(const std::string &text, std::size_t cap) {
    const reading want = strtod_reading(text);
    const reading got = reader_reading(text, cap);
    const std::string shown = text.size() > 80 ? text.substr(0, 80) + "..." : text;
    ASSERT_EQ(got.values.size(), want.values.size()) << "text: " << shown << " cap " << cap;
    for (std::size_t i = 0; i < want.values.size(); ++i)
        EXPECT_TRUE(same_double(got.values[i], want.values[i]))
            << "text: " << shown << " value " << i << ": " << got.values[i] << " vs " << want.values[i];
    EXPECT_EQ(got.stop, want.stop) << "text: " << shown << " cap " << cap;
}

}  // namespace

TEST(NumberReader, ReadsTheLongestPrefixStrtodAccepts) {
    // at_text: stopped at text, not at the end of the input
    struct {
        const char *text;
        std::vector<double> values;
        long long stop;
        bool at_text;
    } cases[] = {
        {"5\n7\n9\n", {5, 7, 9}, 6, false},
        {"12e", {12}, 2, true},
        {"0x", {0}, 1, true},
        {"infin", {INFINITY}, 3, true},
        {"1e400", {INFINITY}, 5, false},
        {"1e3 -2.5 +.5", {1000, -2.5, 0.5}, 12, false},
        {"3-4", {3, -4}, 3, false},
        {"1.5.3", {1.5, 0.3}, 5, false},
        {"1\r\n2\r\n\v\f3", {1, 2, 3}, 9, false},
        {"12abc 7", {12}, 2, true},
        {"value\n1\n2\n", {}, 0, true},
        {"1 2 x\n", {1, 2}, 4, true},
        {"1 2 -", {1, 2}, 4, true},
        {"-0x1p-3 0x1.8", {-0.125, 1.5}, 13, false},
        {"1e+ 2", {1}, 1, true},
        {"infinf", {INFINITY, INFINITY}, 6, false},
        {"", {}, 0, false},
        {" \n\t ", {}, 4, false},
    };
    for (const auto &c : cases) {
        const reading r = reader_reading(c.text, 64);
        EXPECT_EQ(r.values, c.values) << c.text;
        EXPECT_EQ(r.stop, c.stop) << c.text;
        EXPECT_EQ(r.at_text, c.at_text) << c.text;
    }
}

TEST(NumberReader, PlainDecimalsOfEveryLengthReadAsStrtodReadsThem) {
    // Up to 15 digits with 0 to 15 decimals: the integer of the digits over
    // the power of ten of the decimals.
    std::string text;
    for (int decimals = 0; decimals <= 15; ++decimals) {
        const int whole = decimals > 12 ? 15 - decimals : 3;
        for (const char *digits : {"100000000000001", "314159265358979", "999999999999999"}) {
            const std::string d(digits);
            text.append(d, 0, whole);
            if (decimals > 0)
                text.append(".").append(d, 15 - decimals);
            // and 1 in the last place after 1, negative
            text.append("\n-1");
            if (decimals > 0)
                text.append(".").append(decimals - 1, '0').append("1");
            text.append("\n");
        }
    }
    ASSERT_NE(text.find("\n-1.000000000001\n"), std::string::npos);
    expect_like_strtod(text, 64);
    expect_like_strtod(text, 4096);
}

TEST(NumberReader, PlainDecimalsAtTheFastPathsDigitLimitReadAsStrtodReadsThem) {
    // The digits of a plain decimal, as an integer, are an exact double only
    // below 2^53 (about 9.007e15), which every 15-digit integer is and many
    // 16-digit ones are not: those are rounded once to a double and again by
    // the division, and may land one ulp away from strtod, as
    // 9902.508202326973 does. Values of 15, 16 and 17 digits with every
    // count of decimals, a sign now and then.
    std::string text = "9902.508202326973\n";
    std::mt19937_64 rng(20261226);
    int misrounded = 0;  // 16-digit values that an integer-over-power path gets wrong
    for (const int digits : {15, 16, 17}) {
        std::uniform_int_distribution<std::uint64_t> pick(1, 9);
        for (int i = 0; i < 3000; ++i) {
            std::string d(1, static_cast<char>('0' + pick(rng)));
            while (static_cast<int>(d.size()) < digits)
                d += static_cast<char>('0' + rng() % 10);
            const int decimals = static_cast<int>(rng() % static_cast<std::uint64_t>(digits + 1));
            std::string number = i % 5 == 0 ? "-" : "";
            number.append(d, 0, d.size() - decimals);
            if (decimals > 0)
                number.append(".").append(d, d.size() - decimals);
            text.append(number).append(i % 2 ? "\n" : " ");
            const double naive = static_cast<double>(std::stoull(d)) / std::pow(10.0, decimals);
            if (digits == 16 && naive != std::fabs(std::strtod(number.c_str(), nullptr)))
                ++misrounded;
        }
    }
    EXPECT_GT(misrounded, 10);
    expect_like_strtod(text, 64);
    expect_like_strtod(text, 1 << 16);
}

TEST(NumberReader, NanWordsAreValues) {
    const reading r = reader_reading("nan -NAN inf -Infinity nan(12) nan(x", 64);
    ASSERT_EQ(r.values.size(), 6u);
    EXPECT_TRUE(std::isnan(r.values[0]));
    EXPECT_TRUE(std::isnan(r.values[1]) && std::signbit(r.values[1]));
    EXPECT_EQ(r.values[2], INFINITY);
    EXPECT_EQ(r.values[3], -INFINITY);
    EXPECT_TRUE(std::isnan(r.values[4]));
    EXPECT_TRUE(std::isnan(r.values[5]));
    EXPECT_EQ(r.stop, 34);  // at the parenthesis that is never closed
}

TEST(NumberReader, MatchesStrtodOnGeneratedText) {
    // Texts built from the characters numbers are made of, so that most
    // pieces are numbers, near-numbers or their edges.
    const std::string pieces[] = {"0",
                                  "1",
                                  "9",
                                  "5",
                                  ".",
                                  "e",
                                  "E",
                                  "+",
                                  "-",
                                  "x",
                                  "X",
                                  "p",
                                  "a",
                                  "f",
                                  "inf",
                                  "inity",
                                  "nan",
                                  "(",
                                  ")",
                                  "_",
                                  " ",
                                  "\n",
                                  "\t",
                                  "\r",
                                  "1e308",
                                  "4.9e-324",
                                  "2.2250738585072011e-308",
                                  "0x1.fffffffffffffp1023",
                                  "123456789012345678901234567890",
                                  "0.000000000000000000001"};
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), len(1, 40);
    for (int t = 0; t < 20000; ++t) {
        std::string text;
        for (std::size_t n = len(rng); n > 0; --n)
            text += pieces[pick(rng)];
        expect_like_strtod(text, 64);
        expect_like_strtod(text, 4096);
        if (HasFailure())
            return;
    }
}

TEST(NumberReader, MatchesStrtodOnWellFormedNumbers) {
    std::mt19937_64 rng(7);
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        double d;
        const std::uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        char s[64];
        std::snprintf(s, sizeof s, i % 3 == 0 ? "%.17g " : i % 3 == 1 ? "%.6f\n" : "%a\t", d);
        text += s;
    }
    expect_like_strtod(text, 64);
    expect_like_strtod(text, 1 << 18);
}

TEST(NumberReader, RunsLongerThanTheBufferRoundLikeStrtod) {
    const std::string digits(5000, '7');
    const std::string zeros(5000, '0');
    const std::string texts[] = {
        digits,
        "-" + digits + "." + digits + "e-4000",
        "0." + zeros + "1",
        "0." + zeros + zeros + "4940656458412465441765687928682213723651e-2",
        // just above and just below the halfway point between 1 and its successor
        "1.00000000000000011102230246251565404236316680908203125" + zeros + "1",
        "1.00000000000000011102230246251565404236316680908203125" + zeros,
        "1.00000000000000011102230246251565404236316680908203124" + std::string(5000, '9'),
        "0x" + std::string(3000, 'f') + ".8p-12000",
        "0x0." + zeros + "1p+20000",
        digits + "e",
        digits + "e+",
        digits + "e99999999999999999999",
        "1e" + zeros + "5",
        "nan(" + digits + ")",
        "nan(" + digits,
        "inf" + digits,
        "+" + digits,
        "-." + digits + "x",
        "." + digits,
        std::string(3000, 'a'),
        std::string("+").append(3000, '.'),
        "0x" + digits + "p",
    };
    for (const auto &t : texts) {
        expect_like_strtod(t + " 42 " + t, 64);
        expect_like_strtod(t, 1000);
    }
}

TEST(NumberReader, ANanPayloadLongerThanTheBufferIsOneValue) {
    // nan( with 300,000 letters of both cases, digits and underscores: more
    // than the column file's buffer holds, and one value all the same.
    const std::string kinds = "azAZ09_mQ5";
    std::string payload;
    while (payload.size() < 300000)
        payload += kinds;
    // the payload ends at the ')' or at the first other byte (some lie above
    // '_', among the letters), where the reading stops at the parenthesis
    for (const char *sign : {"", "-"})
        for (const char *end : {")", "-)", "`)", "{)", "~)", "\x80)"}) {
            const std::string t = std::string(sign).append("nan(").append(payload).append(end);
            expect_like_strtod(t + " 42\n" + t, 64);
            expect_like_strtod(t + " 42\n" + t, 1 << 18);
        }
    const reading r = reader_reading(std::string("NaN(").append(payload).append(") 7"), 1 << 18);
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_TRUE(std::isnan(r.values[0]));
    EXPECT_EQ(r.values[1], 7);
}

TEST(NumberReader, ManyDigitsBalancedByTheWrittenExponent) {
    // Runs whose digits alone put the exponent past a million either way,
    // brought back by the exponent written after them; written exponents
    // too long for any integer; the hex forms of both.
    const std::string zeros(1100000, '0'), sevens(1100000, '7'), hex_zeros(400000, '0'), fs(400000, 'f');
    const std::string huge = "99999999999999999999999";
    const std::string texts[] = {
        "1" + zeros + "e-1100000",
        "-" + sevens + "e-1100000",
        "1" + zeros + "e-1099692",
        "1" + zeros + "." + zeros + "e-1099900",
        "0." + zeros + "1e1100001",
        "-0." + zeros + sevens + "e+1100000",
        "0." + zeros + "1e1099693",
        "1" + zeros + "e-" + huge,
        "1" + zeros + "e+" + huge,
        "0." + zeros + "1e" + huge,
        "0." + zeros + "1e-" + huge,
        "1e" + std::string(5000, '9'),
        "1e-" + std::string(5000, '9'),
        "0x" + fs + ".8p-1600000",
        "0x1" + hex_zeros + "p-1600000",
        "0x0." + hex_zeros + "1p+1600004",
        "-0x." + hex_zeros + fs + "p1600000",
        "0x" + fs + "p-" + huge,
        "0x0." + hex_zeros + "1p" + huge,
    };
    for (const auto &t : texts) {
        expect_like_strtod(t + " 42 " + t, 64);
        expect_like_strtod(t, 1 << 18);
    }
}
