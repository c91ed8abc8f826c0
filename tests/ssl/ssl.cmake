# Fake crypto libraries for the SSL layer's binding tests, made from the
# real library's export list: each leaves names out or reports a version.
set(SSL_FAKE_DIR ${CMAKE_CURRENT_BINARY_DIR}/ssl-fakes)
file(STRINGS ${PROJECT_SOURCE_DIR}/src/provider/exports.txt ssl_fake_exports REGEX "^[A-Za-z_]")

# ssl_fake(<name> <major> <minor> <patch> [OMIT <function>...] [DEFS <NAME=value>...])
function(ssl_fake name major minor patch)
  cmake_parse_arguments(F "" "" "OMIT;DEFS" ${ARGN})
  set(stubs ${ssl_fake_exports})
  list(REMOVE_ITEM stubs qorcr_get_version ${F_OMIT})
  list(TRANSFORM stubs PREPEND "FAKE_STUB(")
  list(TRANSFORM stubs APPEND ")")
  list(JOIN stubs "\n" body)
  file(CONFIGURE OUTPUT ${SSL_FAKE_DIR}/${name}/stubs.inc CONTENT "${body}\n")
  set(target sslfake_${name})
  add_library(${target} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/ssl/fake/fakevkl.cpp)
  target_include_directories(${target} PRIVATE ${SSL_FAKE_DIR}/${name} ${PROJECT_SOURCE_DIR}/src)
  list(TRANSFORM F_OMIT PREPEND "FAKE_OMIT_" OUTPUT_VARIABLE omitted)
  target_compile_definitions(${target} PRIVATE ${omitted} FAKE_MAJOR=${major} FAKE_MINOR=${minor} FAKE_PATCH=${patch}
                             ${F_DEFS})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${SSL_FAKE_DIR} CXX_VISIBILITY_PRESET hidden)
  add_dependencies(ssl_tests ${target})
endfunction()

ssl_fake(v8004030 8 4 30)
ssl_fake(v8004031 8 4 31)
ssl_fake(v8002999 8 2 999)
ssl_fake(v5005005 5 5 5)
ssl_fake(no_clear 8 5 9 OMIT SSL_clear)
ssl_fake(no_version 8 5 9 OMIT qorcr_get_version)
ssl_fake(record44 8 5 9 DEFS FAKE_SIZE=44)
ssl_fake(not_mt 8 5 9 DEFS FAKE_MT=0)
qor_tree_paths(ssl_tests PRIVATE QORSSL_FAKE_DIR ${SSL_FAKE_DIR})
# The test PKI that the handshake tests make once per run.
qor_tree_paths(ssl_tests PRIVATE QORSSL_TEST_PKI_SCRIPT ${PROJECT_SOURCE_DIR}/tests/pki/make-test-pki)
