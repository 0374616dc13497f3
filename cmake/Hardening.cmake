# The hardening Debian builds its packages with (dpkg-buildflags with hardening=+all): buffer checks
# in the C library's string and memory functions, a canary on the stack, the relocations made
# read-only and bound at start-up, and a position-independent program.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

target_compile_options(vigla_options INTERFACE -fstack-protector-strong -Wformat -Werror=format-security)
target_link_options(vigla_options INTERFACE -Wl,-z,relro -Wl,-z,now)
# The checked functions need the optimiser to know the buffers' sizes; under the address sanitizer
# they would stand in front of its own, finer checks.
if(NOT VIGLA_SANITIZE)
    target_compile_definitions(vigla_options INTERFACE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
