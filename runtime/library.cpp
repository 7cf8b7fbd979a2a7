// Anchor of the Brevanti1 shared library. Its code comes from the runtime and
// application libraries linked in whole; only the export list leaves it.
