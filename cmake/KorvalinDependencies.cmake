# The third-party libraries every korvalin build links, and ccache when it is
# installed. Included by the main project and by the fuzz project alike.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # The test binaries use precompiled headers, which ccache caches only when
  # told that their time macros and file times do not matter. Depend mode
  # finds a compile's headers in the dependency file the compiler writes
  # anyway (the build always asks for one) rather than running the
  # preprocessor first: a miss, which is every compile of a cold build, costs
  # next to nothing on top of the compile instead of 1.5 to 2.5 s a unity
  # group (a seventh to a third of a test group's time); a hit is found the
  # same way as before.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND}" -E env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_DEPEND=1" "${CCACHE_PROGRAM}")
endif()

# A library the build needs and this machine lacks stops the configuration
# with the Debian package that provides it (README.md lists them all), rather
# than with CMake's search details. The components' own find_package calls
# then find what was found here.
function(korvalin_require found what package)
  if(NOT ${found})
    message(FATAL_ERROR
      "korvalin needs ${what}, which was not found on this machine. Install the Debian package "
      "${package} (sudo apt-get install ${package}), or run ./setup.sh, which installs every "
      "system package the build and the tests need.")
  endif()
endfunction()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 12)
  message(FATAL_ERROR "korvalin needs a C++23 compiler, g++ 12 or later (this is g++ "
                      "${CMAKE_CXX_COMPILER_VERSION}): install the Debian package g++-12 or build-essential "
                      "of Debian 12, and set CXX=g++-12.")
endif()

find_package(Threads REQUIRED)
find_package(TBB QUIET)
korvalin_require(TBB_FOUND "oneTBB" libtbb-dev)
find_package(ZLIB QUIET)
korvalin_require(ZLIB_FOUND "zlib" zlib1g-dev)
find_package(OpenSSL QUIET COMPONENTS Crypto)
korvalin_require(OPENSSL_FOUND "OpenSSL's libcrypto" libssl-dev)
find_package(PkgConfig QUIET)
korvalin_require(PKG_CONFIG_FOUND "pkg-config" pkg-config)
pkg_check_modules(ZSTD QUIET IMPORTED_TARGET libzstd)
korvalin_require(ZSTD_FOUND "zstd" libzstd-dev)
pkg_check_modules(DEFLATE QUIET IMPORTED_TARGET libdeflate)
korvalin_require(DEFLATE_FOUND "libdeflate" libdeflate-dev)
# The container trajectory formats: H5MD (HDF5) and DMS (SQLite).
pkg_check_modules(HDF5 QUIET IMPORTED_TARGET hdf5)
korvalin_require(HDF5_FOUND "HDF5" libhdf5-dev)
pkg_check_modules(SQLITE3 QUIET IMPORTED_TARGET sqlite3)
korvalin_require(SQLITE3_FOUND "SQLite" libsqlite3-dev)
# Header-only and CMake-packaged libraries of the components: reference-data
# manifests and motif documents (toml++, nlohmann-json), downloads (libcurl),
# the ensemble analyses (Eigen) and the DLPack tensor header.
find_package(tomlplusplus QUIET)
korvalin_require(tomlplusplus_FOUND "toml++" libtomlplusplus-dev)
find_package(nlohmann_json 3.11 QUIET)
korvalin_require(nlohmann_json_FOUND "nlohmann-json 3.11 or later" nlohmann-json3-dev)
find_package(CURL QUIET)
korvalin_require(CURL_FOUND "libcurl" libcurl4-openssl-dev)
find_package(Eigen3 3.3 QUIET NO_MODULE)
korvalin_require(Eigen3_FOUND "Eigen 3.3 or later" libeigen3-dev)
find_path(KORVALIN_DLPACK_INCLUDE dlpack/dlpack.h)
korvalin_require(KORVALIN_DLPACK_INCLUDE "the DLPack header" libdlpack-dev)
# The C++ tests only: AMBER NetCDF is read by our own classic-format reader;
# libnetcdf writes the independent files its tests compare against, and
# msgpack-cxx packs the odd BinaryCIF containers of the BinaryCIF tests.
if(KORVALIN_BUILD_TESTS)
  find_package(GTest QUIET)
  korvalin_require(GTest_FOUND "GoogleTest" libgtest-dev)
  pkg_check_modules(NETCDF QUIET IMPORTED_TARGET netcdf)
  korvalin_require(NETCDF_FOUND "NetCDF" libnetcdf-dev)
  find_path(KORVALIN_MSGPACK_INCLUDE msgpack.hpp)
  korvalin_require(KORVALIN_MSGPACK_INCLUDE "msgpack-cxx" libmsgpack-cxx-dev)
endif()
if(KORVALIN_BUILD_BENCH)
  find_package(benchmark QUIET)
  korvalin_require(benchmark_FOUND "Google Benchmark" libbenchmark-dev)
endif()
