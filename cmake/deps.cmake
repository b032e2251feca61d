# Imported targets for the Debian 12 packages, named velkora::<dep>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs calib3d dnn)
add_library(velkora::opencv INTERFACE IMPORTED)
target_link_libraries(velkora::opencv INTERFACE ${OpenCV_LIBS})
target_include_directories(velkora::opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})

# OpenCV's loops run on TBB; core keeps its own arenas of it (see core/parallel.cpp).
find_package(TBB REQUIRED)

find_package(Eigen3 3.4 REQUIRED NO_MODULE)
add_library(velkora::eigen INTERFACE IMPORTED)
target_link_libraries(velkora::eigen INTERFACE Eigen3::Eigen)

find_package(glog REQUIRED)
add_library(velkora::glog INTERFACE IMPORTED)
target_link_libraries(velkora::glog INTERFACE glog::glog)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
add_library(velkora::jsoncpp INTERFACE IMPORTED)
target_link_libraries(velkora::jsoncpp INTERFACE PkgConfig::JSONCPP)

pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
add_library(velkora::cryptopp INTERFACE IMPORTED)
target_link_libraries(velkora::cryptopp INTERFACE PkgConfig::CRYPTOPP)

find_package(ZLIB REQUIRED)
add_library(velkora::zlib INTERFACE IMPORTED)
target_link_libraries(velkora::zlib INTERFACE ZLIB::ZLIB)

# FLANN's pkg-config file drags in HDF5 and MPI: use its headers and lz4 only.
find_path(FLANN_INCLUDE_DIR flann/flann.hpp REQUIRED)
find_library(LZ4_LIBRARY lz4 REQUIRED)
add_library(velkora::flann INTERFACE IMPORTED)
target_include_directories(velkora::flann SYSTEM INTERFACE ${FLANN_INCLUDE_DIR})
target_link_libraries(velkora::flann INTERFACE ${LZ4_LIBRARY})

# Debian's XGBoost CMake package is broken.
find_path(XGBOOST_INCLUDE_DIR xgboost/c_api.h REQUIRED)
find_library(XGBOOST_LIBRARY xgboost REQUIRED)
add_library(velkora::xgboost INTERFACE IMPORTED)
target_include_directories(velkora::xgboost SYSTEM INTERFACE ${XGBOOST_INCLUDE_DIR})
target_link_libraries(velkora::xgboost INTERFACE ${XGBOOST_LIBRARY})

# CHOLMOD's supernodal factorisation for the texture blending's membrane.
find_path(CHOLMOD_INCLUDE_DIR cholmod.h PATH_SUFFIXES suitesparse REQUIRED)
find_library(CHOLMOD_LIBRARY cholmod REQUIRED)
add_library(velkora::cholmod INTERFACE IMPORTED)
target_include_directories(velkora::cholmod SYSTEM INTERFACE ${CHOLMOD_INCLUDE_DIR})
target_link_libraries(velkora::cholmod INTERFACE ${CHOLMOD_LIBRARY})

find_package(GTest REQUIRED)

# Optional outside judges and references: tests and benchmarks use them when present.
find_library(OPENBLAS_LIBRARY NAMES openblas)
find_path(OPENBLAS_INCLUDE_DIR cblas.h PATH_SUFFIXES openblas x86_64-linux-gnu/openblas-pthread)
pkg_check_modules(LCMS2 IMPORTED_TARGET lcms2)
# dlib judges the demo face networks: its face detector and 68-point predictor.
find_path(DLIB_INCLUDE_DIR dlib/image_processing/shape_predictor.h)
find_library(DLIB_LIBRARY dlib)
find_library(DLIB_LAPACK_LIBRARY lapack)
find_library(DLIB_BLAS_LIBRARY blas)
find_file(DLIB_SHAPE_PREDICTOR shape_predictor_68_face_landmarks.dat PATHS /usr/share/dlib NO_DEFAULT_PATH)
if(DLIB_INCLUDE_DIR AND DLIB_LIBRARY AND DLIB_LAPACK_LIBRARY AND DLIB_BLAS_LIBRARY)
  add_library(velkora::dlib INTERFACE IMPORTED)
  target_include_directories(velkora::dlib SYSTEM INTERFACE ${DLIB_INCLUDE_DIR})
  target_link_libraries(velkora::dlib INTERFACE ${DLIB_LIBRARY} ${DLIB_LAPACK_LIBRARY} ${DLIB_BLAS_LIBRARY}
                        Threads::Threads)
endif()
