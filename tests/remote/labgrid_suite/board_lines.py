"""Run by labgrid's pytest plugin (--lg-env) from test_labgrid.py: the
drivers as a lab's test uses them, on a board wired in loopback."""

from labgrid.protocol import DigitalOutputProtocol


def test_outputs_drive_the_lines_the_inputs_read(target):
    relay = target.get_driver(DigitalOutputProtocol, name="relay")
    inverted = target.get_driver(DigitalOutputProtocol, name="inverted")
    sense = target.get_driver("QuillmarUsbDigitalInputDriver", name="sense")
    sense_low = target.get_driver("QuillmarUsbDigitalInputDriver", name="sense-low")

    relay.set(True)
    sense.wait_for(True, timeout=5)
    assert relay.get() and sense.get()
    assert sense_low.get()  # line 3 is low: true when inverted

    inverted.set(False)  # drives line 3 high
    sense_low.wait_for(False, timeout=5)
    assert not inverted.get()
    relay.set(False)
    sense.wait_for(False, timeout=5)
    inverted.set(True)
    assert not relay.get() and inverted.get()


def test_a_level_that_never_comes_times_out(target):
    sense = target.get_driver("QuillmarUsbDigitalInputDriver", name="sense")
    try:
        sense.wait_for(True, timeout=0.2)
    except TimeoutError as error:
        assert "line 2" in str(error)
    else:
        raise AssertionError("wait_for(True) returned on a low line")
