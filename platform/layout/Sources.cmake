# The layout reader's sources, for its library here and for the fuzz target,
# which is a project of its own and builds them directly.
set(LAYOUT_SOURCES
  core/Layout.cpp
  core/Lexer.cpp
  core/Names.cpp
  core/Parser.cpp
  core/Token.cpp
  core/Utf8.cpp)
