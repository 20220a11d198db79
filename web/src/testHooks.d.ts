/** True only in the test build of the program (set by the build); release builds drop what it guards. */
declare const __MARGLETS_TEST_HOOKS__: boolean;
