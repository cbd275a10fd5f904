# The contract suite's cases: every *_contract_test.cc beside this file, one topic a
# file. Both builds take them from here: the native one on the stand-in
# (cmake/native.cmake) and the one for Windows against the system's own calls
# (CMakeLists.txt here), so that a new case file reaches both.
file(GLOB NVX_CONTRACT_CASES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_contract_test.cc)
