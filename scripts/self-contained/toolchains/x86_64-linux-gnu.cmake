# The machine's own compilers, named as a cross build so that Qt takes moc
# and its other tools from Debian's Qt instead of building its own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
