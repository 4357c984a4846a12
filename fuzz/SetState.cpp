// libFuzzer entry point for the plug-in's state: whatever bytes a project
// hands IComponent::setState(), the bundle must not crash, report anything
// under AddressSanitizer and UndefinedBehaviorSanitizer, or hang. It loads the
// bundle that scripts/fuzz.sh builds with the same sanitizers and coverage
// (VELMORIA_FUZZ_BUNDLE) and keeps one instance for every input, as a host
// restoring project after project does. The first byte picks the stream the
// state comes in: one that tells its size (as most hosts give) or one that
// does not, read to its end.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
bool same (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

// The state's bytes, with or without a size of their own.
class StateStream : public IBStream, public ISizeableStream
{
public:
    StateStream (const uint8_t* d, size_t n, bool sized) : data (d), size ((int64) n), tellsSize (sized) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (same (iid, IBStream_iid) || same (iid, FUnknown_iid))
            *obj = static_cast<IBStream*> (this);
        else if (same (iid, ISizeableStream_iid) && tellsSize)
            *obj = static_cast<ISizeableStream*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = std::max<int64> (0, std::min<int64> (numBytes, size - position));
        std::memcpy (buffer, data + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = (int32) n;
        return kResultOk;
    }
    tresult PLUGIN_API write (void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : size;
        position = std::clamp<int64> (base + pos, 0, size);
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultTrue;
    }
    tresult PLUGIN_API getStreamSize (int64& result) override
    {
        result = size;
        return kResultTrue;
    }
    tresult PLUGIN_API setStreamSize (int64) override { return kResultFalse; }

private:
    const uint8_t* data;
    int64 size, position = 0;
    bool tellsSize;
};

// Kept for the whole run, as a host keeps the factory while its instances live.
IPluginFactory* factory = nullptr;
Vst::IComponent* component = nullptr;

[[noreturn]] void fail (const std::string& what)
{
    std::fprintf (stderr, "velmoria-fuzz-state: %s\n", what.c_str());
    std::abort();
}

Vst::IComponent* loadComponent()
{
    const char* bundle = std::getenv ("VELMORIA_FUZZ_BUNDLE");
    if (bundle == nullptr)
        fail ("VELMORIA_FUZZ_BUNDLE names no bundle");
    const auto path = std::string (bundle) + "/Contents/x86_64-linux/TolvariVelmoria.so";
    void* library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        fail (std::string ("cannot load ") + path + ": " + dlerror());
    auto* entry = (bool (*) (void*)) dlsym (library, "ModuleEntry");
    auto* getFactory = (IPluginFactory* (*)()) dlsym (library, "GetPluginFactory");
    if (entry == nullptr || getFactory == nullptr || ! entry (library))
        fail ("cannot enter " + path);

    factory = getFactory();
    PClassInfo info {};
    Vst::IComponent* result = nullptr;
    if (factory == nullptr || factory->getClassInfo (0, &info) != kResultOk
        || factory->createInstance (info.cid, Vst::IComponent_iid, (void**) &result) != kResultOk
        || result->initialize (nullptr) != kResultOk)
        fail ("cannot create the component");
    return result;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (component == nullptr)
        component = loadComponent();
    if (size == 0)
        return 0;

    StateStream stream (data + 1, size - 1, (data[0] & 1) != 0);
    component->setState (&stream);
    return 0;
}
