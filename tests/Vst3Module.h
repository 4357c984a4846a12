#pragma once

// A VST3 bundle's module, opened and entered the way a host on this platform
// does it. Shared by the host tests, the stress host and the benchmark.

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>

struct Vst3Module
{
   #if defined(_WIN32)
    // A DLL named like the bundle, entered without arguments. JUCE 7's
    // Windows host wants that file rather than the bundle folder.
    static juce::File moduleFile (const juce::String& bundle)
    {
        return juce::File (bundle).getChildFile ("Contents/x86_64-win/" + juce::File (bundle).getFileName());
    }
    static juce::String pathForJuceHost (const juce::String& bundle) { return moduleFile (bundle).getFullPathName(); }
    bool enter() { auto entry = (bool (*)()) library.getFunction ("InitDll"); return entry != nullptr && entry(); }
    static constexpr const char* exitName = "ExitDll";
   #else
    // The module's folder is named after the architecture, as JUCE names it.
   #if defined(__aarch64__)
    static constexpr const char* architecture = "aarch64-linux";
   #else
    static constexpr const char* architecture = "x86_64-linux";
   #endif
    static juce::File moduleFile (const juce::String& bundle)
    {
        return juce::File (bundle).getChildFile (juce::String ("Contents/") + architecture + "/"
                                                 + juce::File (bundle).getFileNameWithoutExtension() + ".so");
    }
    static juce::String pathForJuceHost (const juce::String& bundle) { return bundle; }
    bool enter() { auto entry = (bool (*) (void*)) library.getFunction ("ModuleEntry"); return entry != nullptr && entry (library.getNativeHandle()); }
    static constexpr const char* exitName = "ModuleExit";
   #endif

    explicit Vst3Module (const juce::String& bundle)
    {
        if (! library.open (moduleFile (bundle).getFullPathName()))
            return;
        entered = enter();
        if (auto get = (Steinberg::IPluginFactory* (*)()) library.getFunction ("GetPluginFactory"))
            factory = get();
    }

    ~Vst3Module()
    {
        if (factory != nullptr)
            factory->release();
        if (auto exit = (bool (*)()) library.getFunction (exitName); exit != nullptr && entered)
            exit();
    }

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    juce::DynamicLibrary library;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
};
