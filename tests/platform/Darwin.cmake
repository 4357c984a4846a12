# macOS: the in-process tests only, for now (.github/workflows/macos.yml runs
# them). Opening the bundle as a Mac host does (a CFBundle, bundleEntry) is
# not in tests/Vst3Module.h yet, so the host tests are not run there.
