# What the target gives, tested as features: for the same bytes on every
# CPU, double arithmetic in double precision and file offsets of 64 bits;
# whether the utilities can be made to die with the tool; and the calls the
# tool and its tests use where the system has them. Each TALLIVO_HAVE_*
# result is a cache variable: -DTALLIVO_HAVE_...=OFF builds as a system
# without that call would.
include(CheckCXXSourceCompiles)
include(CheckTypeSize)

# A target that evaluates doubles with excess precision (FLT_EVAL_METHOD 2:
# i386's x87 unit) rounds sums, products and the reading of numbers
# differently; GCC 12 has no -fexcess-precision=standard for C++, so such a
# target gets SSE2 arithmetic. sys/portable_arithmetic.h asserts the result.
set(double_evaluation_test "#include <cfloat>
static_assert(FLT_EVAL_METHOD == 0, \"excess precision\");
int main() {}")
check_cxx_source_compiles("${double_evaluation_test}" TALLIVO_DOUBLE_PRECISION)
set(TALLIVO_NEEDS_SSE2 OFF)
if(NOT TALLIVO_DOUBLE_PRECISION)
  set(CMAKE_REQUIRED_FLAGS "-msse2 -mfpmath=sse")
  check_cxx_source_compiles("${double_evaluation_test}" TALLIVO_DOUBLE_PRECISION_WITH_SSE2)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT TALLIVO_DOUBLE_PRECISION_WITH_SSE2)
    message(FATAL_ERROR "this target evaluates doubles with excess precision, and -msse2 -mfpmath=sse does not mend it")
  endif()
  set(TALLIVO_NEEDS_SSE2 ON)
  add_compile_options(-msse2 -mfpmath=sse)
endif()

# Where off_t is narrower, a file past 2 GiB would make offsets wrap; with 64
# bits a write past the file system's limit fails as a write.
check_type_size(off_t TALLIVO_OFF_T LANGUAGE CXX)
if(TALLIVO_OFF_T LESS 8)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)
  check_cxx_source_compiles("#include <sys/types.h>
static_assert(sizeof(off_t) == 8);
int main() {}" TALLIVO_OFF_T_64)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(NOT TALLIVO_OFF_T_64)
    message(FATAL_ERROR "_FILE_OFFSET_BITS=64 does not give this target a 64-bit off_t")
  endif()
endif()

# A parent-death signal: the kernel kills each utility when the tool dies, by
# whatever means, SIGKILL too. Linux has prctl(PR_SET_PDEATHSIG), FreeBSD
# procctl(PROC_PDEATHSIG_CTL); elsewhere the utilities are started with
# posix_spawn and outlive a SIGKILL to the tool alone until their next write.
check_cxx_source_compiles("#include <csignal>
#include <sys/prctl.h>
int main() { return prctl(PR_SET_PDEATHSIG, SIGKILL); }" TALLIVO_HAVE_PR_SET_PDEATHSIG)
if(TALLIVO_HAVE_PR_SET_PDEATHSIG)
  add_compile_definitions(TALLIVO_PR_SET_PDEATHSIG)
else()
  check_cxx_source_compiles("#include <csignal>
#include <sys/procctl.h>
int main() { int sig = SIGKILL; return procctl(P_PID, 0, PROC_PDEATHSIG_CTL, &sig); }" TALLIVO_HAVE_PROC_PDEATHSIG_CTL)
  if(TALLIVO_HAVE_PROC_PDEATHSIG_CTL)
    add_compile_definitions(TALLIVO_PROC_PDEATHSIG_CTL)
  endif()
endif()

# The CPUs the run may use (taskset and cpusets narrow them below the
# machine's count); elsewhere the tool counts the CPUs online.
check_cxx_source_compiles("#include <sched.h>
int main() { cpu_set_t s; return sched_getaffinity(0, sizeof s, &s) == 0 ? CPU_COUNT(&s) : 0; }"
  TALLIVO_HAVE_SCHED_GETAFFINITY)
if(TALLIVO_HAVE_SCHED_GETAFFINITY)
  add_compile_definitions(TALLIVO_SCHED_GETAFFINITY)
endif()

# Huge pages for the store, a hint that saves page faults.
check_cxx_source_compiles("#include <sys/mman.h>
int main() { return madvise(nullptr, 0, MADV_HUGEPAGE); }"
  TALLIVO_HAVE_MADV_HUGEPAGE)
if(TALLIVO_HAVE_MADV_HUGEPAGE)
  add_compile_definitions(TALLIVO_MADV_HUGEPAGE)
endif()

# For the tests alone: a descriptor of another process's open file, through
# which a test changes the flags of the tool's own.
check_cxx_source_compiles("#include <sys/syscall.h>
#include <unistd.h>
int main() { return static_cast<int>(syscall(SYS_pidfd_getfd, syscall(SYS_pidfd_open, getpid(), 0), 1, 0)); }"
  TALLIVO_HAVE_PIDFD_GETFD)
if(TALLIVO_HAVE_PIDFD_GETFD)
  add_compile_definitions(TALLIVO_PIDFD_GETFD)
endif()
