from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

import pytest

from ansible_collections.kqstgsav.printers.plugins.modules import printer_backup

PORT = 'tcp:127.0.0.1:9100'
SETTINGS = b'\x1d\x28\x45\x03\x00\x01\x49\x4e' + b'settings-A'
OTHER_SETTINGS = b'\x1d\x28\x45\x03\x00\x01\x49\x4e' + b'settings-B'
LOGO = b'\x1d\x28\x4c' + b'logo-one'
OTHER_LOGO = b'\x1d\x28\x4c' + b'logo-two'


@pytest.fixture
def target(tmp_path):
    folder = tmp_path / 'backups'
    folder.mkdir()
    return folder / 'front-desk.BAK'


def prepare(fake, backup_file, new_settings, new_logo=b''):
    """The printer's backup holds these; info and diff read the real files."""
    fake.respond('backup', {'copy': backup_file('printer.BAK', new_settings, new_logo)})
    fake.respond('info', {'header': True})
    fake.respond('diff', {'compare': True})


def leftovers(target):
    return sorted(n for n in os.listdir(str(target.parent)) if n != target.name)


# (what is there now, what the printer gives, changed, settings_changed, logo_changed, previous)
CASES = [
    ('no file yet', None, (SETTINGS, b''), True, True, True, 'none'),
    ('same settings, no logo', (SETTINGS, b''), (SETTINGS, b''), False, False, False, 'usable'),
    ('same settings and logo', (SETTINGS, LOGO), (SETTINGS, LOGO), False, False, False, 'usable'),
    ('settings differ', (SETTINGS, b''), (OTHER_SETTINGS, b''), True, True, False, 'usable'),
    ('logo bytes differ', (SETTINGS, LOGO), (SETTINGS, OTHER_LOGO), True, False, True, 'usable'),
    ('logo taken away', (SETTINGS, LOGO), (SETTINGS, b''), True, False, True, 'usable'),
    ('logo added', (SETTINGS, b''), (SETTINGS, LOGO), True, False, True, 'usable'),
    ('unusable file', b'not a backup', (SETTINGS, b''), True, True, True, 'unusable'),
]


@pytest.mark.parametrize('existing,new,changed,settings_changed,logo_changed,previous', [
    c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_file_replaced_only_when_settings_or_logo_differ(
        fake, run_module, backup_file, target, existing, new, changed, settings_changed,
        logo_changed, previous):
    from conftest import make_backup
    if isinstance(existing, tuple):
        target.write_bytes(make_backup(*existing))
    elif existing is not None:
        target.write_bytes(existing)
    before = target.read_bytes() if existing is not None else None
    prepare(fake, backup_file, *new)

    result = run_module(printer_backup, {'port': PORT, 'path': str(target),
                                         'executable': fake.executable})
    assert not result.get('failed'), result
    assert (result['changed'], result['settings_changed'], result['logo_changed'],
            result['previous']) == (changed, settings_changed, logo_changed, previous)
    if changed:
        assert target.read_bytes() == make_backup(*new)
    else:
        assert target.read_bytes() == before
    # The new backup was written beside the target and never left there.
    (call,) = fake.calls('backup')
    assert os.path.dirname(call[call.index('-o') + 1]) == str(target.parent)
    assert leftovers(target) == []


@pytest.mark.parametrize('existing,changed', [(None, True), ((SETTINGS, b''), False),
                                               ((OTHER_SETTINGS, b''), True)])
def test_check_mode_reports_the_change_and_writes_nothing(
        fake, run_module, backup_file, target, existing, changed):
    from conftest import make_backup
    if existing:
        target.write_bytes(make_backup(*existing))
    prepare(fake, backup_file, SETTINGS)
    result = run_module(printer_backup, {'port': PORT, 'path': str(target),
                                         'executable': fake.executable}, check=True)
    assert result['changed'] is changed
    assert result['cause'] is None
    if existing:
        assert target.read_bytes() == make_backup(*existing)
    else:
        assert not target.exists()
    (call,) = fake.calls('backup')
    assert os.path.dirname(call[call.index('-o') + 1]) != str(target.parent)
    assert leftovers(target) == []


def test_diff_mode_shows_old_file_before_and_printer_after(fake, run_module, backup_file, target):
    from conftest import make_backup
    target.write_bytes(make_backup(SETTINGS, LOGO))
    prepare(fake, backup_file, OTHER_SETTINGS, OTHER_LOGO)
    result = run_module(printer_backup, {'port': PORT, 'path': str(target),
                                         'executable': fake.executable}, diff=True)
    diff = result['diff']
    assert 'settings block: %s' % SETTINGS.hex() in diff['before']
    assert 'settings block: %s' % OTHER_SETTINGS.hex() in diff['after']
    assert 'logo: kind 1, %d bytes' % (len(LOGO) + 10) in diff['before']
    assert diff['before'].splitlines()[-1] != diff['after'].splitlines()[-1]
    assert (diff['before_header'], diff['after_header']) == (str(target), PORT)


def test_diff_mode_for_a_new_file_lists_every_setting(fake, run_module, backup_file, target):
    prepare(fake, backup_file, SETTINGS)
    result = run_module(printer_backup, {'port': PORT, 'path': str(target),
                                         'executable': fake.executable}, diff=True)
    assert result['diff']['before'] == ''
    assert result['diff']['after'] == 'settings block: %s\nlogo: none\n' % SETTINGS.hex()


@pytest.mark.parametrize('params,expected', [
    ({}, ['--no-logo']),
    ({'logo': '/srv/shop.klg'}, ['--logo', '/srv/shop.klg']),
    ({'logo': '/srv/shop.klg', 'settings': False}, ['--logo', '/srv/shop.klg', '--no-settings']),
    ({'flags': ['0x2fa0=0', '0x2f74=0']}, ['--no-logo', '--flags', '0x2fa0=0,0x2f74=0']),
    ({'verify': True}, ['--no-logo', '--verify']),
])
def test_backup_command_line(fake, run_module, backup_file, target, params, expected):
    prepare(fake, backup_file, SETTINGS)
    args = {'port': PORT, 'path': str(target), 'executable': fake.executable}
    args.update(params)
    result = run_module(printer_backup, args)
    assert not result.get('failed'), result
    (call,) = fake.calls('backup')
    assert call[:3] == ['backup', '--port', PORT]
    rest = call[3:]
    del rest[rest.index('-o'):rest.index('-o') + 2]
    rest.remove('--json')
    rest.remove('--quiet')
    assert rest == expected


def test_mode_is_applied_and_counts_as_a_change(fake, run_module, backup_file, target):
    from conftest import make_backup
    target.write_bytes(make_backup(SETTINGS))
    os.chmod(str(target), 0o644)
    prepare(fake, backup_file, SETTINGS)
    result = run_module(printer_backup, {'port': PORT, 'path': str(target), 'mode': '0600',
                                         'executable': fake.executable})
    assert result['changed'] is True and result['settings_changed'] is False
    assert os.stat(str(target)).st_mode & 0o777 == 0o600


def test_failed_backup_keeps_the_old_file(fake, run_module, target):
    from conftest import make_backup
    target.write_bytes(make_backup(SETTINGS))
    fake.respond('backup', {'rc': 6, 'json': {
        'exit_code': 6, 'cause': 'timeout', 'message': 'no answer from the printer within 5 s'}})
    result = run_module(printer_backup, {'port': PORT, 'path': str(target),
                                         'executable': fake.executable})
    assert result['failed'] is True and result['cause'] == 'timeout'
    assert 'backup of %s' % PORT in result['msg'] and '(cause: timeout)' in result['msg']
    assert target.read_bytes() == make_backup(SETTINGS)
    assert leftovers(target) == []


def test_failed_comparison_keeps_the_old_file(fake, run_module, backup_file, target):
    from conftest import make_backup
    target.write_bytes(make_backup(SETTINGS))
    fake.respond('backup', {'copy': backup_file('printer.BAK', OTHER_SETTINGS)})
    fake.respond('info', {'header': True})
    fake.respond('diff', {'rc': 3, 'json': {'exit_code': 3, 'cause': 'file',
                                            'message': 'cannot read the file'}})
    result = run_module(printer_backup, {'port': PORT, 'path': str(target),
                                         'executable': fake.executable})
    assert result['failed'] is True and result['cause'] == 'file'
    assert target.read_bytes() == make_backup(SETTINGS)
    assert leftovers(target) == []


@pytest.mark.parametrize('params,words,cause', [
    ({'settings': False}, ['settings=false needs a logo'], 'usage'),
    ({'path': '/no/such/folder/x.BAK'}, ['/no/such/folder', 'does not exist'], 'file'),
])
def test_refused_before_the_printer_is_asked(fake, run_module, target, params, words, cause):
    args = {'port': PORT, 'path': str(target), 'executable': fake.executable}
    args.update(params)
    result = run_module(printer_backup, args)
    assert result['failed'] is True and result['cause'] == cause
    for word in words:
        assert word in result['msg']
    assert fake.calls() == []


def test_a_folder_in_place_of_the_file_is_left_alone(fake, run_module, backup_file, target):
    target.mkdir()
    prepare(fake, backup_file, SETTINGS)
    result = run_module(printer_backup, {'port': PORT, 'path': str(target),
                                         'executable': fake.executable})
    assert result['failed'] is True and 'not a regular file' in result['msg']
    assert target.is_dir() and leftovers(target) == []
    assert fake.calls() == []
