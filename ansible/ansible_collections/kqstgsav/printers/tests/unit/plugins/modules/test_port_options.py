"""How the modules that work on one printer name it: `port`, or `host` with
`tcp_port`."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import pytest

from ansible_collections.kqstgsav.printers.plugins.modules import (
    printer_backup,
    printer_facts,
    printer_restore,
)

FACTS = {'exit_code': 0, 'message': 'ok', 'cause': None, 'model': 'KQ-v42'}


def module_args(name, tmp_path):
    """(module, its other required arguments, the command it runs)."""
    if name == 'printer_facts':
        return printer_facts, {}, 'facts'
    if name == 'printer_restore':
        return printer_restore, {'path': str(tmp_path / 't.BAK')}, 'restore'
    return printer_backup, {'path': str(tmp_path / 'b.BAK')}, 'backup'


@pytest.mark.parametrize('name', ['printer_facts', 'printer_restore', 'printer_backup'])
@pytest.mark.parametrize('printer,port', [
    ({'host': '10.0.0.21'}, 'tcp:10.0.0.21:9100'),
    ({'host': 'till-1.shop.example', 'tcp_port': 9101}, 'tcp:till-1.shop.example:9101'),
    # An IPv6 address goes in brackets, or its colons would read as a port.
    ({'host': 'fd00::21'}, 'tcp:[fd00::21]:9100'),
    ({'host': '[fd00::21]', 'tcp_port': 9101}, 'tcp:[fd00::21]:9101'),
    ({'port': 'file:/dev/usb/lp0'}, 'file:/dev/usb/lp0'),
    ({'port': 'serial:/dev/ttyUSB0?baud=38400'}, 'serial:/dev/ttyUSB0?baud=38400'),
])
def test_the_printer_reaches_kqstgsav_as_its_port_name(fake, run_module, tmp_path, name,
                                                       printer, port):
    module, args, command = module_args(name, tmp_path)
    # Any answer will do: only the command line is looked at.
    fake.respond(command, {'json': FACTS})
    run_module(module, dict(args, executable=fake.executable, **printer))
    (call,) = fake.calls(command)
    assert call[call.index('--port') + 1] == port


@pytest.mark.parametrize('name', ['printer_facts', 'printer_restore', 'printer_backup'])
@pytest.mark.parametrize('printer,words', [
    ({'host': '10.0.0.21', 'port': 'tcp:10.0.0.21'}, ['mutually exclusive', 'port', 'host']),
    ({}, ['one of the following is required', 'port', 'host']),
    ({'host': '10.0.0.21', 'tcp_port': 70000}, ['tcp_port 70000']),
    ({'host': '10.0.0.21', 'tcp_port': 'ninety'}, ['tcp_port']),
])
def test_a_printer_named_wrongly_is_refused_before_kqstgsav_runs(fake, run_module, tmp_path,
                                                                 name, printer, words):
    module, args, _ = module_args(name, tmp_path)
    result = run_module(module, dict(args, executable=fake.executable, **printer))
    assert result['failed'] is True
    for word in words:
        assert word in result['msg']
    assert fake.calls() == []
