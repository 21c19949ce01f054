from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

import pytest

from ansible_collections.kqstgsav.printers.plugins.modules import printer_discover, printer_facts

PORT = 'tcp:127.0.0.1:9100'
FACTS = {'exit_code': 0, 'message': 'ok', 'cause': None, 'port': PORT, 'model': 'KQ-v42',
         'firmware': '1.00', 'serial': 'K42-0001', 'information': '80mm thermal',
         'settings_digest': '9f2c', 'settings_count': 57}
PRINTERS = [
    {'name': 'K42-0001', 'port': 'tcp:127.0.1.1:9100', 'address': '127.0.1.1',
     'model': 'KQ-v42', 'firmware': '1.00', 'serial': 'K42-0001', 'supported': True},
    {'name': '127.0.1.2', 'port': 'tcp:127.0.1.2:9100', 'address': '127.0.1.2',
     'model': 'LX-9', 'firmware': '2.1', 'serial': None, 'supported': False},
]


@pytest.mark.parametrize('clone', [False, True])
def test_facts_are_returned_and_set(fake, run_module, clone):
    fake.respond('facts', {'json': FACTS})
    result = run_module(printer_facts, {'port': PORT, 'clone': clone,
                                        'executable': fake.executable}, check=True)
    assert result['changed'] is False and result['cause'] is None
    (call,) = fake.calls('facts')
    assert call == ['facts', '--port', PORT, '--json'] + (['--clone'] if clone else [])
    for key in ('model', 'firmware', 'serial', 'information', 'settings_digest',
                'settings_count'):
        assert result[key] == FACTS[key]
    assert result['fact_name'] == 'kqstgsav_printer_tcp_127_0_0_1_9100'
    assert result['ansible_facts'] == {result['fact_name']: dict(
        (k, FACTS[k]) for k in ('port', 'model', 'firmware', 'serial', 'information',
                                'settings_digest', 'settings_count'))}


def test_facts_of_each_printer_of_a_loop_stand_under_their_own_name(fake, run_module):
    """Ansible merges each item's ansible_facts into the host's facts key by
    key: every printer needs a key of its own to survive the loop."""
    fake.respond('facts', {'json': FACTS})
    host_facts = {}
    for name in ('front-desk', 'kitchen', 'front desk 2'):
        result = run_module(printer_facts, {'host': '10.0.0.5', 'name': name,
                                            'executable': fake.executable})
        host_facts.update(result['ansible_facts'])
    assert sorted(host_facts) == ['kqstgsav_printer_front_desk', 'kqstgsav_printer_front_desk_2',
                                  'kqstgsav_printer_kitchen']
    assert all(f['serial'] == 'K42-0001' for f in host_facts.values())


@pytest.mark.parametrize('answer,words,cause', [
    ({'rc': 6, 'json': {'exit_code': 6, 'message': 'connection refused', 'cause': 'refused'}},
     ['facts of ' + PORT, 'connection refused', '(cause: refused)'], 'refused'),
    # A result without a cause word (null) names none in the message.
    ({'rc': 7, 'json': {'exit_code': 7, 'message': 'the printer failed', 'cause': None}},
     ['the printer failed'], None),
    ({'rc': 0, 'stdout': 'not json'}, ['printed no JSON result'], None),
    ({'rc': 139, 'stdout': '', 'stderr': 'Segmentation fault\n'}, ['Segmentation fault'], None),
])
def test_facts_failures(fake, run_module, answer, words, cause):
    fake.respond('facts', answer)
    result = run_module(printer_facts, {'port': PORT, 'executable': fake.executable})
    assert result['failed'] is True and result['cause'] == cause
    # The failure names the printer it was about.
    assert result['port'] == PORT
    for word in words:
        assert word in result['msg']
    if cause is None:
        assert '(cause' not in result['msg']


@pytest.mark.parametrize('executable,words', [
    ('/no/such/kqstgsav', ['/no/such/kqstgsav', 'not a program that can be run']),
    ('kqstgsav-not-installed', ['kqstgsav-not-installed was not found in PATH']),
])
def test_missing_program(run_module, executable, words):
    result = run_module(printer_facts, {'port': PORT, 'executable': executable})
    assert result['failed'] is True
    for word in words:
        assert word in result['msg']


def test_program_found_in_path(fake, run_module, tmp_path, monkeypatch):
    folder = tmp_path / 'bin'
    folder.mkdir()
    os.symlink(fake.executable, str(folder / 'kqstgsav'))
    monkeypatch.setenv('PATH', str(folder) + os.pathsep + os.environ.get('PATH', ''))
    fake.respond('facts', {'json': FACTS})
    result = run_module(printer_facts, {'port': PORT})
    assert not result.get('failed'), result
    assert result['serial'] == 'K42-0001'


def test_discover_returns_printers_and_passes_its_options(fake, run_module):
    fake.respond('discover', {'json': {'exit_code': 0, 'message': '2 printers', 'cause': None,
                                       'printers': PRINTERS}})
    result = run_module(printer_discover, {
        'targets': ['127.0.1.0/28', 'printer.shop'], 'tcp_port': 9101, 'timeout_ms': 250,
        'jobs': 64, 'local': True, 'executable': fake.executable})
    assert result['changed'] is False and result['printers'] == PRINTERS
    assert result['cause'] is None
    (call,) = fake.calls('discover')
    assert call[:3] == ['discover', '127.0.1.0/28', 'printer.shop']
    options = call[3:]
    for pair in (['--port', '9101'], ['--timeout-ms', '250'], ['--jobs', '64']):
        i = options.index(pair[0])
        assert options[i:i + 2] == pair
    assert '--local' in options and '--json' in options and '-o' not in options


def test_discover_inventory_written_only_when_it_changes(fake, run_module, tmp_path):
    inventory = tmp_path / 'inventory.csv'
    first = 'name,port\nK42-0001,tcp:127.0.1.1:9100\n'
    second = first + 'K42-0002,tcp:127.0.1.3:9100\n'
    found = {'json': {'exit_code': 0, 'message': 'found', 'cause': None, 'printers': PRINTERS}}
    fake.respond('discover', dict(found, write_text=first), dict(found, write_text=first),
                 dict(found, write_text=second), dict(found, write_text=second))
    args = {'targets': ['127.0.1.0/28'], 'inventory': str(inventory),
            'executable': fake.executable}

    outcomes = []
    for check in (False, False, True, False):
        result = run_module(printer_discover, args, check=check)
        outcomes.append((result['changed'], inventory.read_text()))
    assert outcomes == [(True, first), (False, first), (True, first), (True, second)]
    assert sorted(os.listdir(str(tmp_path / 'module-tmp'))) in ([], ['inventory.csv'])
    assert [n for n in os.listdir(str(tmp_path)) if n.startswith('.')] == []


@pytest.mark.parametrize('rc', [2, 6])
def test_discover_failure_and_empty_targets(fake, run_module, rc):
    fake.respond('discover', {'rc': rc, 'json': {
        'exit_code': rc, 'message': "no such host 'printer.shop'", 'cause': 'host_not_found'}})
    result = run_module(printer_discover, {'targets': ['printer.shop'],
                                           'executable': fake.executable})
    assert result['failed'] is True and result['cause'] == 'host_not_found'
    assert result['exit_code'] == rc
    assert 'discovery of printer.shop' in result['msg']
    assert "no such host 'printer.shop'" in result['msg']

    for args in ({'targets': []}, {}):
        result = run_module(printer_discover, dict(args, executable=fake.executable))
        assert result['failed'] is True and result['cause'] == 'usage'
        assert 'local=true' in result['msg']
    assert len(fake.calls('discover')) == 1


def test_discover_of_local_devices_needs_no_targets(fake, run_module):
    fake.respond('discover', {'json': {'exit_code': 0, 'message': '1 printer', 'cause': None,
                                       'printers': [dict(PRINTERS[0], address=None,
                                                         port='file:/dev/usb/lp0')]}})
    result = run_module(printer_discover, {'local': True, 'executable': fake.executable})
    assert not result.get('failed'), result
    assert fake.calls('discover')[0][:2] == ['discover', '--port']
    assert '--local' in fake.calls('discover')[0]
    assert result['printers'][0]['port'] == 'file:/dev/usb/lp0'


def test_discovered_printers_read_through_renamed_keys(fake, run_module):
    """A firmware version given under the older key reads the same."""
    old = dict(PRINTERS[0])
    old['id_a'] = old.pop('firmware')
    fake.respond('discover', {'json': {'exit_code': 0, 'message': '', 'cause': None,
                                       'printers': [old]}})
    result = run_module(printer_discover, {'targets': ['127.0.1.1'],
                                           'executable': fake.executable})
    assert result['printers'] == [PRINTERS[0]]


@pytest.mark.parametrize('inventory_there', [False, True])
def test_finding_no_printer_of_our_model_is_no_failure(fake, run_module, tmp_path,
                                                       inventory_there):
    inventory = tmp_path / 'inventory.csv'
    if inventory_there:
        inventory.write_text('name,port\nold,tcp:127.0.1.9:9100\n')
    fake.respond('discover', {'rc': 6, 'json': {
        'exit_code': 6, 'message': '1 printer found on 14 addresses; no KQ-v42 printer',
        'cause': 'unreachable', 'printers': PRINTERS[1:]}})
    result = run_module(printer_discover, {'targets': ['127.0.1.0/28'],
                                           'inventory': str(inventory),
                                           'executable': fake.executable})
    assert not result.get('failed'), result
    assert result['changed'] is False and result['printers'] == PRINTERS[1:]
    assert inventory.exists() is inventory_there
