# Whole-program tests of signed archives and manifests: the program loads
# the sandbox copy of the crypto library (the provider_sandbox fixture), and
# the tests sign with the openssl command line and the test PKI.
file(GLOB kabsig_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/kab/sig/*.cpp)
add_executable(kabsig_tests ${kabsig_test_sources} ${CMAKE_CURRENT_SOURCE_DIR}/provider/sandbox.cpp)
target_include_directories(kabsig_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
qor_tree_paths(kabsig_tests PRIVATE PROVIDER_SANDBOX ${PROVIDER_SANDBOX} QOR_OPEN_HOOK $<TARGET_FILE:qor_openhook>)
target_link_libraries(kabsig_tests PRIVATE test_support run_support GTest::gtest_main ${CMAKE_DL_LIBS} pthread)
add_dependencies(kabsig_tests vizir_front provider_keys qorkab qor_openhook)
gtest_discover_tests(kabsig_tests
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES ENVIRONMENT "TZ=UTC" FIXTURES_REQUIRED provider_sandbox LABELS network
  DISCOVERY_TIMEOUT 60)
