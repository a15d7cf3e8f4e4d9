#pragma once

// What the program asks of Qt's platform before the application object exists: the scale that
// the desktop asks for and nothing else, and no GPU stack in a program that draws every pixel
// with Qt's raster engine. Whatever the user set in the environment for the same ends wins. The
// test programs that run on a real desktop start the same way, so that they load what it loads.
//
// The settings stay in the process's environment for the whole run (changing it once threads run
// is not safe); the programs started from this one (the browser that the update icon opens) get
// an environment without them, and load their own GPU stack and take their own scale.
class DesktopStartUp {
public:
    // Call before the application object exists, and before any thread starts.
    DesktopStartUp();

private:
    static void follow_desktop_scale();
    static void draw_without_gpu();
    static void set_unless_user_did(const char* name, const char* value);
};
