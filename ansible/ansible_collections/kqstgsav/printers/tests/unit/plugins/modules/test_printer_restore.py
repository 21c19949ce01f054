from __future__ import absolute_import, division, print_function

__metaclass__ = type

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
    assert first['cause'] is None and second['cause'] is None


def test_diff_mode_shows_printer_before_and_file_after(fake, run_module, args):
    fake.respond('restore', restored(True, DIFFERENCES))
    result = run_module(printer_restore, args, diff=True)
    diff = result['diff']
    # A setting one side lacks is a line only on the other side, never "None".
    assert diff['before'] == 'memory switch 05: 00101000\ninterface text 31: "front"\n'
    assert diff['after'] == 'memory switch 05: 10000001\nextended value 06: 16619\n'
    assert diff['before_header'] == PORT


def compared(*differences, **form):
    """diff --port P FILE --json: each difference {name, printer, file}, or
    with sides='left/right' as older versions give it, left the printer and
    right the file."""
    printer_key, file_key = form.get('sides', 'printer/file').split('/')
    rc = 1 if differences else 0
    return {'rc': rc, 'json': {'exit_code': rc, 'equal': not differences, 'message': '',
                               'differences': [{'name': n, printer_key: p, file_key: f}
                                               for n, p, f in differences]}}


def file_facts(logo_kind=0):
    return {'json': {'model': 'KQ-v42', 'logo_kind': logo_kind, 'logo_size': 40 if logo_kind else 0,
                     'has_settings': True}}


# (printer against file, the file's logo kind, would change, differences counted)
CHECK_CASES = [
    ('equal', [], 0, False, []),
    ('a setting differs', [('memory switch 05', '00101000', '10000001')], 0, True,
     [('memory switch 05', '00101000', '10000001')]),
    # An optional function the printer lacks cannot be set; a setting the
    # file does not set is not restored: neither counts.
    ('only one side has it', [('extended value 06', None, '16619'),
                              ('interface text 31', '"front"', None)], 0, False, []),
    ('mixed', [('extended value 06', None, '16619'), ('customised value 03', '1', '7')], 0,
     True, [('customised value 03', '1', '7')]),
    # Values as data: numbers, and lists for settings of several parts.
    ('values as data', [('customised value 03', 1, 7), ('user table 0', ['C3$', 155], ['tzf', 185])],
     0, True, [('customised value 03', 1, 7), ('user table 0', ['C3$', 155], ['tzf', 185])]),
    # A printer cannot show which logo it holds: a file with one is restored.
    ('settings equal, file has a logo', [], 1, True, []),
]


@pytest.mark.parametrize('sides', ['printer/file', 'left/right'])
@pytest.mark.parametrize('clone', [False, True])
@pytest.mark.parametrize('printer_vs_file,logo_kind,changed,counted',
                         [c[1:] for c in CHECK_CASES], ids=[c[0] for c in CHECK_CASES])
def test_check_mode_predicts_the_restore_and_never_restores(
        fake, run_module, args, sides, clone, printer_vs_file, logo_kind, changed, counted):
    fake.respond('diff', compared(*printer_vs_file, sides=sides))
    fake.respond('info', file_facts(logo_kind))
    result = run_module(printer_restore, dict(args, clone=clone), check=True, diff=True)
    assert fake.calls('restore') == []
    (call,) = fake.calls('diff')
    assert call == ['diff', '--port', PORT, args['path'], '--json'] + (['--clone'] if clone else [])
    assert result['changed'] is changed
    assert result['outcome'] == ('restored' if changed else 'unchanged')
    assert result['cause'] is None
    assert result['differences'] == [{'name': n, 'printer': p, 'file': f} for n, p, f in counted]
    assert result['diff']['after'] == ''.join('%s: %s\n' % (n, shown(f)) for n, _, f in counted)


def shown(value):
    """A value as diff mode shows it."""
    return ' '.join('"%s"' % v if isinstance(v, str) else str(v) for v in value) \
        if isinstance(value, list) else str(value)


def test_check_mode_with_force_reports_a_change(fake, run_module, args):
    fake.respond('diff', compared())
    fake.respond('info', file_facts())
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
    # No JSON at all: the error line of standard error, not the hint after it.
    (False, 'restore', {'rc': 2, 'stdout': '', 'stderr': "kqstgsav: bad port name 'x'\n"
                                                         "Run 'kqstgsav --help' for the commands.\n"},
     ["bad port name 'x'"]),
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
