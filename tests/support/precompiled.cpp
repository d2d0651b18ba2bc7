// The source the tests' precompiled header is built with; every test program reuses that
// header. Nothing else lives here.
