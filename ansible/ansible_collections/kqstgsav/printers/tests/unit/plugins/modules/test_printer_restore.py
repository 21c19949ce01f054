import pytest

from ansible_collections.kqstgsav.printers.plugins.modules import printer_restore

PORT = 'tcp:127.0.0.1:9100'
DIFFERENCES = [
    {'name': 'memory switch 05', 'printer': '00101000', 'file': '10000001'},
    {'name': 'extended value 06', 'printer': None, 'file': '16619'},
    {'name': 'interface text 31', 'printer': '"front"', 'file': None},
]


def restored(changed, differences=()):
    return {'json': {'exit_code': 0, 'message': 'restored', 'cause': None,
                     'changed': changed, 'outcome': 'restored' if changed else 'unchanged',
                     'differences': list(differences), 'elapsed_ms': 10153,
                     'waited_ms': 10000}}


@pytest.fixture
def args(fake, tmp_path):
    path = tmp_path / 'template.BAK'
    path.write_bytes(b'')
    return {'port': PORT, 'path': str(path), 'executable': fake.executable}


@pytest.mark.parametrize('clone,verify,force,expected_flags', [
    (False, False, False, ['--if-different']),
    (True, False, False, ['--if-different', '--clone']),
    (True, True, False, ['--if-different', '--clone', '--verify']),
    (False, False, True, []),
])
def test_restore_command_line(fake, run_module, args, clone, verify, force, expected_flags):
    fake.respond('restore', restored(True))
    result = run_module(printer_restore, dict(args, clone=clone, verify=verify, force=force))
    assert not result.get('failed'), result
    (call,) = fake.calls('restore')
    assert call[:4] == ['restore', '--port', PORT, args['path']]
    assert '--json' in call
    flags = [a for a in call[4:] if a in ('--if-different', '--clone', '--verify')]
    assert flags == expected_flags


def test_second_run_reports_unchanged(fake, run_module, args):
    fake.respond('restore', restored(True, DIFFERENCES), restored(False))
    first = run_module(printer_restore, args)
    second = run_module(printer_restore, args)
    assert (first['changed'], first['outcome']) == (True, 'restored')
    assert first['differences'] == DIFFERENCES
    assert (second['changed'], second['outcome']) == (False, 'unchanged')
    assert second['differences'] == []


def test_diff_mode_shows_printer_before_and_file_after(fake, run_module, args):
    fake.respond('restore', restored(True, DIFFERENCES))
    result = run_module(printer_restore, args, diff=True)
    diff = result['diff']
    # A setting one side lacks is a line only on the other side, never "None".
    assert diff['before'] == 'memory switch 05: 00101000\ninterface text 31: "front"\n'
    assert diff['after'] == 'memory switch 05: 10000001\nextended value 06: 16619\n'
    assert diff['before_header'] == PORT


@pytest.mark.parametrize('rc,equal,changed', [(0, True, False), (1, False, True)])
def test_check_mode_compares_and_never_restores(fake, run_module, args, rc, equal, changed):
    differences = [] if equal else [{'name': 'memory switch 05', 'left': '00101000',
                                     'right': '10000001'}]
    fake.respond('diff', {'rc': rc, 'json': {'exit_code': rc, 'equal': equal,
                                             'differences': differences}})
    result = run_module(printer_restore, args, check=True, diff=True)
    assert fake.calls('restore') == []
    (call,) = fake.calls('diff')
    # Left is the printer, right the file.
    assert call == ['diff', '--port', PORT, args['path'], '--json']
    assert result['changed'] is changed
    assert result['outcome'] == ('restored' if changed else 'unchanged')
    if changed:
        assert result['differences'] == [{'name': 'memory switch 05', 'printer': '00101000',
                                          'file': '10000001'}]
        assert result['diff']['after'] == 'memory switch 05: 10000001\n'


def test_check_mode_with_clone_compares_without_interface_settings(fake, run_module, args):
    fake.respond('fleet diff', {'rc': 1, 'json': {
        'exit_code': 1, 'message': '1 differs', 'cause': None,
        'printers': [{'name': 'printer', 'port': PORT, 'ok': True, 'equal': False,
                      'differences': DIFFERENCES[:1]}]}})
    result = run_module(printer_restore, dict(args, clone=True), check=True)
    assert fake.calls('restore') == [] and fake.calls('diff') == []
    (call,) = fake.calls('fleet diff')
    assert '--clone' in call and call[call.index('--file') + 1] == args['path']
    # The one-printer inventory names this printer's port.
    (handed,) = fake.inputs()
    assert handed['inventory'].splitlines() == ['name,port', 'printer,' + PORT]
    assert result['changed'] is True
    assert result['differences'] == DIFFERENCES[:1]


def test_check_mode_with_force_reports_a_change(fake, run_module, args):
    fake.respond('diff', {'rc': 0, 'json': {'exit_code': 0, 'equal': True, 'differences': []}})
    result = run_module(printer_restore, dict(args, force=True), check=True)
    assert result['changed'] is True and fake.calls('restore') == []


@pytest.mark.parametrize('check,command,answer,words', [
    # The printer refuses the restore: its message and cause word.
    (False, 'restore', {'rc': 6, 'json': {'exit_code': 6, 'cause': 'refused',
                                          'message': "cannot reach the printer on '%s'" % PORT}},
     ['restore of', PORT, 'cannot reach', '(cause: refused)']),
    # A file the engine refuses before touching the printer.
    (False, 'restore', {'rc': 5, 'json': {'exit_code': 5, 'cause': 'checksum',
                                          'message': 'the backup file fails its checksum'}},
     ['fails its checksum', '(cause: checksum)']),
    # A comparison that cannot read the printer.
    (True, 'diff', {'rc': 6, 'json': {'exit_code': 6, 'cause': 'timeout',
                                      'message': 'no answer within 5 s'}},
     ['comparing', 'no answer within 5 s', '(cause: timeout)']),
    # No JSON at all: the last line of standard error.
    (False, 'restore', {'rc': 2, 'stdout': '', 'stderr': 'kqstgsav: bad port name\n'},
     ['bad port name']),
])
def test_failures_carry_message_and_cause(fake, run_module, args, check, command, answer,
                                          words):
    fake.respond(command, answer)
    result = run_module(printer_restore, args, check=check)
    assert result['failed'] is True
    for word in words:
        assert word in result['msg']
    assert result['exit_code'] == answer['rc']
    assert result['cause'] == (answer.get('json') or {}).get('cause')


def test_clone_check_fails_with_the_printers_own_cause(fake, run_module, args):
    fake.respond('fleet diff', {'rc': 11, 'json': {
        'exit_code': 11, 'message': '1 of 1 failed', 'cause': None,
        'printers': [{'name': 'printer', 'port': PORT, 'ok': False, 'equal': None,
                      'message': 'the printer reports itself offline', 'cause': 'offline'}]}})
    result = run_module(printer_restore, dict(args, clone=True), check=True)
    assert result['failed'] is True
    assert result['cause'] == 'offline'
    assert 'reports itself offline (cause: offline)' in result['msg']
