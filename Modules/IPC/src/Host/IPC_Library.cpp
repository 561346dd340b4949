// The IPC shared library takes all of its code from the module's static
// library; this unit only gives the library target a source of its own.
