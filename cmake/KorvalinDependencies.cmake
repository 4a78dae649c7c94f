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

find_package(Threads REQUIRED)
find_package(TBB REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# The container trajectory formats: H5MD (HDF5) and DMS (SQLite). AMBER
# NetCDF is read by our own classic-format reader; libnetcdf only writes the
# independent files its tests compare against.
pkg_check_modules(HDF5 REQUIRED IMPORTED_TARGET hdf5)
pkg_check_modules(NETCDF REQUIRED IMPORTED_TARGET netcdf)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
