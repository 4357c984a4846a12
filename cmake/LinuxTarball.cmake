# Makes the Linux tarball (cmake/Packaging.cmake): the plug-in component
# installed with its module stripped, and of it the bundle alone, as
# TolvariVelmoria.vst3/ at the archive's top. Every entry is owned by root and
# dated SOURCE_DATE_EPOCH when that is set, so the same commit gives the same
# bytes.
#
#   cmake -DBUILD_DIR=... -DSTAGE=... -DTARBALL=... -P LinuxTarball.cmake
cmake_policy(VERSION 3.22)

file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component plugin --prefix "${STAGE}" --strip
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(epoch 0)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
execute_process(
    COMMAND tar --create --sort=name --format=gnu --mtime=@${epoch} --owner=0 --group=0 --numeric-owner
                --mode=go-w,a+rX --directory "${STAGE}/lib/vst3" TolvariVelmoria.vst3
    COMMAND gzip -9n
    OUTPUT_FILE "${TARBALL}.partial"
    COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${TARBALL}.partial" "${TARBALL}")
message(STATUS "${TARBALL}")
