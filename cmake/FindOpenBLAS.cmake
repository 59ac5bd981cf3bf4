# Finds OpenBLAS itself rather than any BLAS: the runtime sets OpenBLAS's thread count
# (openblas_set_num_threads), which the reference BLAS and its cblas.h do not have.
# Debian's libopenblas-dev installs pkg-config's `openblas`; without it the library and
# header are searched for directly. Defines OpenBLAS::OpenBLAS.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PC_OpenBLAS QUIET openblas)
endif()

find_path(OpenBLAS_INCLUDE_DIR cblas.h
  HINTS ${PC_OpenBLAS_INCLUDE_DIRS}
  PATH_SUFFIXES openblas openblas-pthread openblas-openmp openblas-serial)
find_library(OpenBLAS_LIBRARY openblas HINTS ${PC_OpenBLAS_LIBRARY_DIRS})

# A cblas.h of another BLAS would compile the products but not the thread setting.
if(OpenBLAS_INCLUDE_DIR AND OpenBLAS_LIBRARY)
  include(CheckCXXSymbolExists)
  set(CMAKE_REQUIRED_INCLUDES ${OpenBLAS_INCLUDE_DIR})
  set(CMAKE_REQUIRED_LIBRARIES ${OpenBLAS_LIBRARY})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_symbol_exists(openblas_set_num_threads cblas.h OpenBLAS_HAS_THREAD_CONTROL)
  unset(CMAKE_REQUIRED_INCLUDES)
  unset(CMAKE_REQUIRED_LIBRARIES)
  unset(CMAKE_REQUIRED_QUIET)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenBLAS
  REQUIRED_VARS OpenBLAS_LIBRARY OpenBLAS_INCLUDE_DIR OpenBLAS_HAS_THREAD_CONTROL
  VERSION_VAR PC_OpenBLAS_VERSION
  REASON_FAILURE_MESSAGE "the model runtime needs OpenBLAS (libopenblas and its cblas.h declaring openblas_set_num_threads). On Debian install libopenblas-dev (scripts/install-deps.sh does).")

if(OpenBLAS_FOUND AND NOT TARGET OpenBLAS::OpenBLAS)
  add_library(OpenBLAS::OpenBLAS UNKNOWN IMPORTED)
  set_target_properties(OpenBLAS::OpenBLAS PROPERTIES
    IMPORTED_LOCATION ${OpenBLAS_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OpenBLAS_INCLUDE_DIR})
endif()
mark_as_advanced(OpenBLAS_INCLUDE_DIR OpenBLAS_LIBRARY)
