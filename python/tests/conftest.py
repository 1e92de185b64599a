# The module under test must import: a failed import stops the run with an
# error instead of skipping the tests. The C library is optional (clib).
import taviro_hdr  # noqa: F401
