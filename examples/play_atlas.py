#!/usr/bin/env python3
"""Plays a record of the built-in atlas on the simulator with a progress
callback, through the Python binding.

    usage: play_atlas.py [PORT] [SECONDS] [RECORD] [NOISE]
           PORT: number N of /dev/ttyACM<N>, -1 (default) for any port
           SECONDS: how long to play (default 5); RECORD: default ANE20000
"""

import sys
import threading

import pulx


def main(argv):
    port = int(argv[1]) if len(argv) > 1 else -1
    seconds = float(argv[2]) if len(argv) > 2 else 5.0
    name = argv[3] if len(argv) > 3 else "ANE20000"
    noise = argv[4] if len(argv) > 4 else None
    try:
        device = pulx.connect(port, timeout_ms=5000)
    except pulx.PulxError as error:
        print(error, file=sys.stderr)
        return 1
    with device:
        print("connected: %s, serial %s" % device.information())
        with pulx.load_atlas(name, noise) as record:
            print(record)
            ended = threading.Event()

            def on_signal(time, position, leads, end):
                # A library thread: keep it short.
                if end:
                    print("end of output at %.1f s" % time)
                    ended.set()
                elif round(time * 1000) % 1000 == 0:
                    print("%5.1f s  position %5.1f s  I %+.3f  II %+.3f mV" % (time, position, leads[0], leads[1]))

            pulx.output(0, on_signal=on_signal)
            ended.wait(seconds)
            pulx.stop()
    print("done")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
