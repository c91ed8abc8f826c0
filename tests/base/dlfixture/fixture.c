/* A small shared library that the loader tests load, count and unload. */
int qor_fixture_answer(void) { return 42; }
