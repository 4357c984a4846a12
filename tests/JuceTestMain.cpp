// GoogleTest entry point for programs that need JUCE's message manager
// (images, editors, plug-in hosting).
#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace
{
// In builds with JUCE's assertions on and JUCE_LOG_ASSERTIONS, a failed
// jassert anywhere, on any thread, fails the test that was running.
struct AssertionsFailTests : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
        std::cerr << message << std::endl;
    }
};
} // namespace

int main (int argc, char** argv)
{
   #if defined(_WIN32)
    // "\n" line ends, not "\r\n": ctest reads the list of test cases from stdout.
    _setmode (_fileno (stdout), _O_BINARY);
   #endif
    juce::ScopedJuceInitialiser_GUI juce;
    AssertionsFailTests logger;
    juce::Logger::setCurrentLogger (&logger);
    testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
