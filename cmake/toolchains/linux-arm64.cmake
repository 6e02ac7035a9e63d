# Cross-compiling for Linux arm64 with Debian's aarch64 toolchain and the
# arm64 development packages installed through multiarch:
#   dpkg --add-architecture arm64
#   apt-get install g++-aarch64-linux-gnu libjack-jackd2-dev:arm64 libpulse-dev:arm64 libasound2-dev:arm64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config's cross wrapper reads the arm64 .pc files of /usr/lib/aarch64-linux-gnu.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Test programs built here run under qemu-user with / as the arm64 root.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/)
