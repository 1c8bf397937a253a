# The game looks for its assets beside its own executable (src/platform/core/assets.h):
# assets/ in the build tree, a link to the source tree's, and ../share/brunvale/assets once
# installed. The install layout below must keep that relative path.
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/assets ${CMAKE_BINARY_DIR}/assets SYMBOLIC)
