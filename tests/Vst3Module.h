#pragma once

// A VST3 bundle's module, opened and entered the way a Linux host does it.
// Shared by the host tests, the stress host and the benchmark.

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>

struct Vst3Module
{
    explicit Vst3Module (const juce::String& bundle)
    {
        const auto name = juce::File (bundle).getFileNameWithoutExtension();
        const auto so = juce::File (bundle).getChildFile ("Contents/x86_64-linux/" + name + ".so");
        if (! library.open (so.getFullPathName()))
            return;
        if (auto entry = (bool (*) (void*)) library.getFunction ("ModuleEntry"))
            entered = entry (library.getNativeHandle());
        if (auto get = (Steinberg::IPluginFactory* (*)()) library.getFunction ("GetPluginFactory"))
            factory = get();
    }

    ~Vst3Module()
    {
        if (factory != nullptr)
            factory->release();
        if (auto exit = (bool (*)()) library.getFunction ("ModuleExit"); exit != nullptr && entered)
            exit();
    }

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    juce::DynamicLibrary library;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
};
