#include <QApplication>

#include <memory>
#include <vector>

// The shell's tests show widgets and web views: they need a QApplication made
// the way the web engine wants it, and the engine must reach nothing but the
// fake service: every *.nuvaro.test and *.outside.test name resolves to 127.0.0.1 and any other
// name fails to resolve. (The rules contain spaces, which the engine's
// environment variable cannot carry: they go after --webEngineArgs.)
std::unique_ptr<QCoreApplication> nuvaroMakeTestApplication(int& argc, char** argv)
{
    static std::vector<char*> arguments;
    static char webEngineArgs[] = "--webEngineArgs";
    static char hostRules[] = "--host-resolver-rules=MAP *.nuvaro.test 127.0.0.1, MAP *.outside.test 127.0.0.1, EXCLUDE 127.0.0.1, "
                              "EXCLUDE localhost, MAP * ~NOTFOUND";
    // A synthetic camera and microphone (the permission questions still come
    // to the application).
    static char fakeDevices[] = "--use-fake-device-for-media-stream";
    static int count = 0;
    arguments.assign(argv, argv + argc);
    arguments.push_back(webEngineArgs);
    arguments.push_back(hostRules);
    arguments.push_back(fakeDevices);
    arguments.push_back(nullptr);
    count = argc + 3;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return std::make_unique<QApplication>(count, arguments.data());
}
