// Two texts that may run to millions of lines, compared so that a failure
// tells the first line that differs and no more: GoogleTest's own diff of
// two such texts grows the test process without bound.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

// EXPECT_TRUE(same_text(got, want)): on a difference, the number of the
// first line that differs and that line of each text (its first 200 bytes),
// or where one text ends before the other.
inline testing::AssertionResult same_text(const std::string &got, const std::string &want) {
    if (got == want)
        return testing::AssertionSuccess();
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), want.size())),
                      want.begin())
            .first -
        got.begin());
    const std::size_t start = at == 0 ? 0 : got.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    const auto line = [start](const std::string &text) {
        if (start >= text.size())
            return std::string("(the end of the text)");
        const std::size_t end = std::min(text.find('\n', start), text.size());
        return '"' + text.substr(start, std::min<std::size_t>(end - start, 200)) + '"';
    };
    return testing::AssertionFailure() << "line "
                                       << std::count(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(start),
                                                     '\n') +
                                              1
                                       << " differs: got " << line(got) << ", want " << line(want) << " (" << got.size()
                                       << " bytes against " << want.size() << ")";
}
