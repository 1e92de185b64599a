# The module under test must import: a failed import stops the run with an
# error instead of skipping the tests.
import taviro_hdr  # noqa: F401
import clib  # noqa: F401  (needs TAVIRO_HDR_LIBRARY)
