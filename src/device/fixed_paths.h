// The fixed paths of the device link: where ports, lock files and DAC
// calibration files are looked for. Hosts always get the system paths; the
// test suite (linked against the static library) points them at a temporary
// directory through SetFixedPathRoot, which the shared library does not export.
//
// The patterns live in static character arrays (no constructor, no
// destructor), so threads that still run while the process exits read valid
// text.
#pragma once

// Printf pattern of a port path with its number ("/dev/ttyACM%d").
const char* PortPathPattern();
// Glob of the present port names ("/dev/ttyACM*").
const char* PortListPattern();
// The directory that holds the ports ("/dev") and the name every port's file
// name starts with ("ttyACM"); a directory scan for names with that prefix
// yields the same names as the glob.
const char* PortDirectory();
const char* PortNamePrefix();
// Printf pattern of a port's lock file ("/var/lock/nordavik.ACM%d.lock").
const char* LockFilePattern();
// Printf pattern of a device's DAC calibration file, with its serial text.
const char* DACFilePattern();
// Linux: the directory of the system's terminals in sysfs ("/sys/class/tty"),
// where TTYNAME/device/.. is the USB device of a USB serial port.
const char* TtyClassDirectory();

// Builds a path from a pattern with one %d / %s argument; false when it does
// not fit in size bytes (out is then an empty string).
bool FormatFixedPath(char* out, unsigned int size, const char* pattern, int number);
bool FormatFixedPath(char* out, unsigned int size, const char* pattern, const char* text);

// Test hook: with a directory, ports are DIR/ttyACM%d, lock files
// DIR/nordavik.ACM%d.lock, DAC files DIR/PULX_DAC%s.txt and the terminals'
// sysfs directory DIR/sys/class/tty (so a test's ports are never matched
// with the USB devices of the machine); with nullptr or
// "" the system paths come back. A directory whose patterns would not fit in
// the internal buffers (about 400 characters) or that holds a '%' is refused:
// false, nothing changes. Not thread-safe: call it while no device thread runs.
bool SetFixedPathRoot(const char* directory);
