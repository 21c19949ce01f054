"""printer_fleet: one kqstgsav fleet run for a shop's printers, its report
turned into one result per printer."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

import pytest

from ansible_collections.kqstgsav.printers.plugins.modules import printer_fleet

PRINTERS = [
    {'name': 'front-desk', 'host': '10.0.0.21'},
    {'name': 'kitchen', 'host': '10.0.0.22', 'tcp_port': 9101},
    {'name': 'office', 'port': 'file:/dev/usb/lp0'},
]
PORTS = ['tcp:10.0.0.21:9100', 'tcp:10.0.0.22:9101', 'file:/dev/usb/lp0']
DIFFERENCES = [
    {'name': 'memory switch 05', 'printer': '00101000', 'file': '10000001'},
    # A setting only one side holds cannot be restored.
    {'name': 'extended value 06', 'printer': None, 'file': '16619'},
]
REFUSED = {'ok': False, 'exit_code': 6, 'cause': 'refused',
           'message': "cannot reach the printer on 'tcp:10.0.0.22:9101': connection refused"}


def inventory_of(fake):
    """The printers the module handed to kqstgsav fleet."""
    (call,) = fake.calls('fleet')
    with open(call[call.index('--inventory') + 1]) as f:
        return call, json.load(f)


@pytest.fixture
def template(tmp_path):
    path = tmp_path / 'template.BAK'
    path.write_bytes(b'')
    return str(path)


def restore_args(fake, template, **extra):
    args = {'action': 'restore', 'printers': PRINTERS, 'path': template,
            'executable': fake.executable}
    args.update(extra)
    return args


@pytest.mark.parametrize('extra,action,flags', [
    ({}, 'restore', ['--if-different']),
    ({'clone': True}, 'restore', ['--if-different', '--clone']),
    ({'force': True}, 'restore', []),
    ({'action': 'verify', 'clone': True}, 'verify', ['--if-different', '--clone']),
])
def test_restore_runs_one_fleet_with_every_printer(fake, run_module, template, extra, action,
                                                    flags):
    fake.respond('fleet ' + action, {'fleet': {}})
    result = run_module(printer_fleet, restore_args(fake, template, **extra))
    assert not result.get('failed'), result
    call, inventory = inventory_of(fake)
    assert call[:2] == ['fleet', action]
    assert call[call.index('--file') + 1] == template
    assert sorted(a for a in call if a in ('--if-different', '--clone')) == sorted(flags)
    assert '--json' in call
    assert inventory == [{'name': p['name'], 'port': port} for p, port in zip(PRINTERS, PORTS)]


def test_each_printer_reports_changed_unchanged_or_failed(fake, run_module, template):
    fake.respond('fleet restore', {'fleet': {
        'front-desk': {'changed': True, 'outcome': 'restored', 'differences': DIFFERENCES,
                       'waited_ms': 10000},
        'kitchen': REFUSED,
        'office': {'changed': False, 'outcome': 'unchanged', 'differences': []},
    }})
    result = run_module(printer_fleet, restore_args(fake, template), diff=True)
    # The task fails for the one printer, after all, and still says what
    # happened to every one.
    assert result['failed'] is True and result['changed'] is True
    by_name = dict((p['name'], p) for p in result['printers'])
    assert [(p['name'], p['status']) for p in result['printers']] == [
        ('front-desk', 'changed'), ('kitchen', 'failed'), ('office', 'unchanged')]
    assert result['summary'] == {'changed': 1, 'unchanged': 1, 'failed': 1}
    assert result['failed_printers'] == ['kitchen']
    kitchen = by_name['kitchen']
    assert kitchen['cause'] == 'refused' and kitchen['exit_code'] == 6
    for word in ('kitchen', 'tcp:10.0.0.22:9101', 'connection refused', '(cause: refused)'):
        assert word in result['msg']
    assert 'front-desk' not in result['msg']
    assert by_name['front-desk']['differences'] == DIFFERENCES
    assert by_name['front-desk']['cause'] is None
    # Diff mode: the changed printer's differences, the printer before and the file after.
    assert [d['before_header'] for d in result['diff']] == ['front-desk (tcp:10.0.0.21:9100)']
    assert result['diff'][0]['before'] == 'memory switch 05: 00101000\n'
    assert result['diff'][0]['after'] == 'memory switch 05: 10000001\nextended value 06: 16619\n'


def test_all_unchanged_is_no_change(fake, run_module, template):
    fake.respond('fleet restore', {'fleet': dict(
        (p['name'], {'changed': False, 'outcome': 'unchanged'}) for p in PRINTERS)})
    result = run_module(printer_fleet, restore_args(fake, template))
    assert result['changed'] is False and not result.get('failed')
    assert result['summary'] == {'changed': 0, 'unchanged': 3, 'failed': 0}
    assert result['cause'] is None


def file_facts(logo_kind=0):
    return {'json': {'model': 'KQ-v42', 'logo_kind': logo_kind,
                     'logo_size': 40 if logo_kind else 0, 'has_settings': True}}


# (the comparison of each printer, the file's logo kind, force, expected statuses)
CHECK_CASES = [
    ('equal, differs, unsettable only', [{}, {'equal': False, 'differences': DIFFERENCES},
                                         {'equal': False, 'differences': DIFFERENCES[1:]}],
     0, False, ['unchanged', 'changed', 'unchanged']),
    # A printer cannot show which logo it holds: a file with one is restored.
    ('file with a logo', [{}, {}, {}], 1, False, ['changed'] * 3),
    ('force', [{}, {}, {}], 0, True, ['changed'] * 3),
    ('one cannot be read', [{}, REFUSED, {}], 0, False, ['unchanged', 'failed', 'unchanged']),
]


@pytest.mark.parametrize('compared,logo_kind,force,statuses',
                         [c[1:] for c in CHECK_CASES], ids=[c[0] for c in CHECK_CASES])
def test_check_mode_compares_and_restores_nothing(fake, run_module, template, compared,
                                                  logo_kind, force, statuses):
    fake.respond('fleet diff', {'fleet': dict(
        (p['name'], c) for p, c in zip(PRINTERS, compared))})
    fake.respond('info', file_facts(logo_kind))
    result = run_module(printer_fleet, restore_args(fake, template, clone=True, force=force),
                        check=True)
    assert fake.calls('fleet restore') == []
    call, _ = inventory_of(fake)
    assert call[:2] == ['fleet', 'diff'] and '--clone' in call
    assert '--if-different' not in call
    assert [p['status'] for p in result['printers']] == statuses
    assert result['changed'] is ('changed' in statuses)
    assert bool(result.get('failed')) is ('failed' in statuses)
    # Only what a restore would set is counted.
    for p in result['printers']:
        assert all(d['printer'] is not None and d['file'] is not None
                   for d in p['differences'])


def test_diff_reports_equal_or_differs_and_never_a_change(fake, run_module, template):
    fake.respond('fleet diff', {'fleet': {
        'front-desk': {}, 'kitchen': {'equal': False, 'differences': DIFFERENCES}}})
    result = run_module(printer_fleet, restore_args(fake, template, action='diff',
                                                    printers=PRINTERS[:2]))
    assert result['changed'] is False and not result.get('failed')
    assert [(p['status'], p['equal']) for p in result['printers']] == [
        ('equal', True), ('differs', False)]
    assert result['summary'] == {'equal': 1, 'differs': 1, 'failed': 0}
    assert result['printers'][1]['differences'] == DIFFERENCES


def test_files_come_from_path_else_the_printers_file_else_backup_dir(fake, run_module,
                                                                     tmp_path):
    fake.respond('fleet diff', {'fleet': {}})
    printers = [dict(PRINTERS[0], file=str(tmp_path / 'own.BAK')), PRINTERS[1]]
    result = run_module(printer_fleet, {'action': 'diff', 'printers': printers,
                                        'backup_dir': str(tmp_path / 'backups'),
                                        'executable': fake.executable})
    # Every file named in the inventory: neither a printer's own file nor
    # backup_dir wins over the other by kqstgsav fleet's rules.
    call, inventory = inventory_of(fake)
    assert '--file' not in call and '--out' not in call
    assert [p['file'] for p in inventory] == [str(tmp_path / 'own.BAK'),
                                              str(tmp_path / 'backups' / 'kitchen.BAK')]
    assert [p['file'] for p in result['printers']] == [p['file'] for p in inventory]

    # Without files of their own: NAME.BAK in backup_dir, named by kqstgsav.
    run_module(printer_fleet, {'action': 'diff', 'printers': [PRINTERS[1]],
                               'backup_dir': str(tmp_path / 'backups'),
                               'executable': fake.executable})
    call = fake.calls('fleet')[-1]
    assert call[call.index('--out') + 1] == str(tmp_path / 'backups')


@pytest.mark.parametrize('args,words', [
    # A misspelt key of a printer is named.
    ({'printers': [{'name': 'till-1', 'host': '10.0.0.5', 'tcp_prot': 9101}]},
     ['Unsupported parameters', 'tcp_prot']),
    ({'printers': [{'nmae': 'till-1', 'host': '10.0.0.5'}]}, ['required', 'name']),
    ({'printers': [{'name': 'till-1'}]}, ['one of the following is required', 'port', 'host']),
    ({'printers': [{'name': 'till-1', 'host': 'a', 'port': 'tcp:a'}]}, ['mutually exclusive']),
    ({'printers': [{'name': 'till-1', 'host': 'a', 'tcp_port': 0}]}, ['till-1', 'tcp_port 0']),
    ({'printers': []}, ['printers is empty']),
    ({'printers': [{'name': 'till', 'host': 'a'}, {'name': 'TILL', 'host': 'b'}]},
     ['TILL is named twice']),
    ({'action': 'backup', 'path': '/t.BAK', 'backup_dir': '/b'}, ['path names one file']),
    ({'action': 'backup', 'clone': True, 'backup_dir': '/b'}, ['clone is for']),
    ({'action': 'backup', 'force': True, 'backup_dir': '/b'}, ['force is for']),
    ({'action': 'restore', 'logo': '/l.klg', 'path': '/t.BAK'}, ['logo is for backup']),
    ({'action': 'restore'}, ['backup_dir is needed']),
    ({'action': 'backup'}, ['backup_dir is needed']),
    ({'action': 'reboot', 'path': '/t.BAK'}, ['action', 'reboot']),
    ({'jobs': 0, 'path': '/t.BAK'}, ['jobs must be at least 1']),
])
def test_bad_arguments_are_refused_before_kqstgsav_runs(fake, run_module, args, words):
    full = {'action': 'restore', 'printers': PRINTERS, 'executable': fake.executable}
    full.update(args)
    result = run_module(printer_fleet, full)
    assert result['failed'] is True
    for word in words:
        assert word in result['msg']
    assert fake.calls() == []


@pytest.mark.parametrize('answer,words,cause', [
    ({'rc': 10, 'json': {'exit_code': 10, 'cause': 'usage', 'message':
                         'line 2: two printers with the same name'}},
     ['kqstgsav fleet restore', 'two printers with the same name', '(cause: usage)'], 'usage'),
    ({'rc': 2, 'stdout': '', 'stderr': 'kqstgsav: fleet: unknown option --if-different\n'},
     ['unknown option'], None),
])
def test_a_fleet_that_cannot_run_fails_with_its_reason(fake, run_module, template, answer,
                                                       words, cause):
    fake.respond('fleet restore', answer)
    result = run_module(printer_fleet, restore_args(fake, template))
    assert result['failed'] is True and result['cause'] == cause
    for word in words:
        assert word in result['msg']


SETTINGS = b'\x1d\x28\x45\x03\x00\x01\x49\x4e' + b'settings-A'
OTHER = b'\x1d\x28\x45\x03\x00\x01\x49\x4e' + b'settings-B'


@pytest.fixture
def shop(fake, backup_file, tmp_path):
    """A backup_dir holding front-desk's file with SETTINGS and kitchen's
    with OTHER; the printers now hold SETTINGS both, office fails."""
    from conftest import make_backup
    folder = tmp_path / 'backups'
    folder.mkdir()
    (folder / 'front-desk.BAK').write_bytes(make_backup(SETTINGS))
    (folder / 'kitchen.BAK').write_bytes(make_backup(OTHER))
    printer = backup_file('printer.BAK', SETTINGS)
    fake.respond('fleet backup', {'fleet': {'front-desk': {'copy': printer},
                                            'kitchen': {'copy': printer},
                                            'office': dict(REFUSED, cause='no_device')}})
    fake.respond('info', {'header': True})
    fake.respond('diff', {'compare': True})
    return folder


def test_backup_replaces_only_the_files_that_changed(fake, run_module, shop):
    from conftest import make_backup
    result = run_module(printer_fleet, {'action': 'backup', 'printers': PRINTERS,
                                        'backup_dir': str(shop),
                                        'executable': fake.executable}, diff=True)
    assert result['failed'] is True and result['changed'] is True
    assert [(p['name'], p['status']) for p in result['printers']] == [
        ('front-desk', 'unchanged'), ('kitchen', 'changed'), ('office', 'failed')]
    assert result['printers'][1]['previous'] == 'usable'
    assert result['printers'][2]['cause'] == 'no_device'
    assert [p['file'] for p in result['printers']] == [
        str(shop / n) for n in ('front-desk.BAK', 'kitchen.BAK', 'office.BAK')]
    assert (shop / 'kitchen.BAK').read_bytes() == make_backup(SETTINGS)
    # Nothing is left beside the backups: no staged file, no failed printer's file.
    assert sorted(os.listdir(str(shop))) == ['front-desk.BAK', 'kitchen.BAK']
    # The fleet backed up into a folder beside them, inside backup_dir.
    call, inventory = inventory_of(fake)
    assert os.path.dirname(call[call.index('--out') + 1]) == str(shop)
    assert all('file' not in p for p in inventory)
    (diff,) = result['diff']
    assert diff['before_header'] == str(shop / 'kitchen.BAK')
    assert diff['before'] and diff['after'] and diff['before'] != diff['after']


def test_backup_in_check_mode_writes_nothing_in_backup_dir(fake, run_module, shop, tmp_path):
    before = dict((n, (shop / n).read_bytes()) for n in os.listdir(str(shop)))
    result = run_module(printer_fleet, {'action': 'backup', 'printers': PRINTERS,
                                        'backup_dir': str(shop), 'executable': fake.executable},
                        check=True)
    assert [p['status'] for p in result['printers']] == ['unchanged', 'changed', 'failed']
    assert dict((n, (shop / n).read_bytes()) for n in os.listdir(str(shop))) == before
    call, _ = inventory_of(fake)
    assert not call[call.index('--out') + 1].startswith(str(shop))

    # A backup_dir that is not there yet is not made either.
    missing = tmp_path / 'new' / 'backups'
    result = run_module(printer_fleet, {'action': 'backup', 'printers': PRINTERS[:1],
                                        'backup_dir': str(missing),
                                        'executable': fake.executable}, check=True)
    assert result['changed'] is True and not (tmp_path / 'new').exists()


def test_backup_with_a_logo_backs_up_one_printer_after_another(fake, run_module, backup_file,
                                                               tmp_path):
    folder = tmp_path / 'backups'
    fake.respond('backup', {'copy': backup_file('printer.BAK', SETTINGS, b'\x1d\x28\x4clogo')},
                 {'rc': 6, 'json': REFUSED})
    fake.respond('info', {'header': True})
    result = run_module(printer_fleet, {'action': 'backup', 'printers': PRINTERS[:2],
                                        'backup_dir': str(folder), 'logo': '/srv/shop.klg',
                                        'executable': fake.executable})
    assert fake.calls('fleet') == []
    calls = fake.calls('backup')
    assert [c[c.index('--port') + 1] for c in calls] == PORTS[:2]
    assert all(c[c.index('--logo') + 1] == '/srv/shop.klg' for c in calls)
    assert [p['status'] for p in result['printers']] == ['changed', 'failed']
    assert sorted(os.listdir(str(folder))) == ['front-desk.BAK']
    assert '(cause: refused)' in result['msg']


def test_a_printer_whose_own_file_has_no_folder_fails_alone(fake, run_module, shop, tmp_path):
    printers = [PRINTERS[0], dict(PRINTERS[1], file=str(tmp_path / 'gone' / 'kitchen.BAK'))]
    result = run_module(printer_fleet, {'action': 'backup', 'printers': printers,
                                        'backup_dir': str(shop), 'executable': fake.executable})
    assert [(p['status'], p['cause']) for p in result['printers']] == [
        ('unchanged', None), ('failed', 'file')]
    assert 'does not exist' in result['msg'] and not (tmp_path / 'gone').exists()
