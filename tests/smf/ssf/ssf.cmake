# Tests of the SSF binding and the auxiliary loader: they bind the sandbox
# copy of the crypto library (the provider_sandbox fixture) and small fake
# libraries made here from its export list.
set(SSF_FAKE_DIR ${CMAKE_CURRENT_BINARY_DIR}/ssf-fakes)
file(STRINGS ${PROJECT_SOURCE_DIR}/src/provider/exports.txt ssf_fake_exports REGEX "^[A-Za-z_]")
# Names fakessf.cpp defines itself.
set(ssf_fake_own qorcr_init qorcr_get_version sec_open sec_chpin sec_close Qorcryptolib_RegisterTraceCallback
    Qorcryptolib_SetTraceLevel)
set(ssf_fake_targets)

# ssf_fake(<name> [OMIT <function>...] [DEFINES <definition>...])
function(ssf_fake name)
  cmake_parse_arguments(F "" "" "OMIT;DEFINES" ${ARGN})
  set(stubs ${ssf_fake_exports})
  list(REMOVE_ITEM stubs ${ssf_fake_own} ${F_OMIT})
  list(TRANSFORM stubs PREPEND "FAKE_STUB(")
  list(TRANSFORM stubs APPEND ")")
  list(JOIN stubs "\n" body)
  file(CONFIGURE OUTPUT ${SSF_FAKE_DIR}/${name}/stubs.inc CONTENT "${body}\n")
  set(target ssffake_${name})
  add_library(${target} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/smf/ssf/fake/fakessf.cpp)
  target_include_directories(${target} PRIVATE ${SSF_FAKE_DIR}/${name} ${PROJECT_SOURCE_DIR}/src)
  list(TRANSFORM F_OMIT PREPEND "FAKE_OMIT_" OUTPUT_VARIABLE omitted)
  target_compile_definitions(${target} PRIVATE ${omitted} ${F_DEFINES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${SSF_FAKE_DIR}
                        CXX_VISIBILITY_PRESET hidden)
  set(ssf_fake_targets ${ssf_fake_targets} ${target} PARENT_SCOPE)
endfunction()

ssf_fake(full)
ssf_fake(no_crl OMIT SsfDecodeCrlArray)
ssf_fake(no_init OMIT qorcr_init)
ssf_fake(init7 DEFINES FAKE_INIT_ANSWER=7)
ssf_fake(no_issuer OMIT aux_get_issuer_of_Certificate)
ssf_fake(no_encode OMIT SsfEncode)
ssf_fake(encode_ends OMIT SsfEncode SsfVerify DEFINES FAKE_ENCODE_ENDS)
ssf_fake(no_secudir OMIT qorcr_set_secudir)
ssf_fake(bad_version DEFINES FAKE_VERSION_FAILS)
ssf_fake(patch34 DEFINES FAKE_PATCH=34)

file(GLOB ssf_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/smf/ssf/*.cpp)
add_executable(smfssf_tests ${ssf_test_sources} ${CMAKE_CURRENT_SOURCE_DIR}/provider/sandbox.cpp)
target_include_directories(smfssf_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
qor_tree_paths(smfssf_tests PRIVATE PROVIDER_SANDBOX ${PROVIDER_SANDBOX} SSF_FAKE_DIR ${SSF_FAKE_DIR})
target_link_libraries(smfssf_tests PRIVATE smf test_support GTest::gtest_main)
add_dependencies(smfssf_tests ${ssf_fake_targets} vizir_front provider_keys)
gtest_discover_tests(smfssf_tests
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES ENVIRONMENT "TZ=UTC" FIXTURES_REQUIRED provider_sandbox LABELS network
  DISCOVERY_TIMEOUT 60)
