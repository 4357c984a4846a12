# Run at build time (cmake -P) by velmoria_relink_on_archive_change: writes
# the SHA-256 of every file in ARCHIVES (a ;-list) to STAMP, and touches STAMP
# only when that text changes, so that what links it is relinked then alone.
set(text "")
foreach(archive IN LISTS ARCHIVES)
    file(SHA256 "${archive}" hash)
    string(APPEND text "${hash}  ${archive}\n")
endforeach()
set(old "")
if(EXISTS "${STAMP}")
    file(READ "${STAMP}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${STAMP}" "${text}")
endif()
