// The module carries its own copy of libstdc++ (linked statically), which
// takes a pool for exceptions thrown when memory runs out (some 70 KiB) from
// the process's C heap when the module loads and never gives it back: each
// time a host unloaded and loaded the module again, the host kept one more.
// The pool is given back as the module unloads; no exception can be thrown
// from the module after its static objects are destroyed.

namespace __gnu_cxx
{
void __freeres() noexcept;
}

namespace
{
struct ReleaseRuntimeOnUnload
{
    ~ReleaseRuntimeOnUnload() { __gnu_cxx::__freeres(); }
} releaseRuntimeOnUnload;
} // namespace
