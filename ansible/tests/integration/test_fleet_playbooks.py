"""The example playbooks against several shops of simulated printers.

Three shops, each a host with ansible_connection=local and its own printers
served by kqsim on loopback; printer-2 of shop-2 refuses every connection.
shop-3's printers stand on loopback addresses of their own, one of them of
another model, and the shop finds them by discovery. shop-4 names no printers
and fails on its own. The tests run in order
on the same printers: discovery, backups, a check-mode restore and a drift
report, the restore of a template, and the reruns that must change nothing.
"""

import json
import os
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import shops as shoplib  # noqa: E402

KQSTGSAV = os.environ.get('KQSTGSAV')
KQSIM = os.environ.get('KQSIM')
FAULTY = ('shop-2', 'printer-2')
DISCOVERED = 'shop-3'
EMPTY = 'shop-4'
# A range of loopback addresses of this run's own, so that parallel runs
# do not find each other's printers.
RANGE = '127.%d.%d.0/29' % (100 + os.getpid() % 100, os.getpid() // 100 % 250)

pytestmark = [
    pytest.mark.skipif(shutil.which('ansible-playbook') is None,
                       reason='ansible-playbook is not installed'),
    pytest.mark.skipif(not (KQSTGSAV and KQSIM), reason='KQSTGSAV and KQSIM name the programs'),
]


@pytest.fixture(scope='module')
def fleet(tmp_path_factory):
    work = str(tmp_path_factory.mktemp('fleet'))
    with shoplib.Shops(KQSIM, work, count=3, printers=3,
                       faults={FAULTY[0]: {'refuse': [2]}, DISCOVERED: {'other-model': [1]}},
                       addresses={DISCOVERED: RANGE}) as shops:
        empty = {'printer_fleet_dir': os.path.join(work, EMPTY)}
        inventory = shops.inventory(os.path.join(work, 'shops.json'), KQSTGSAV,
                                    extra_hosts={EMPTY: empty},
                                    printer_fleet_fetch_dir=os.path.join(work, 'backups'),
                                    printer_fleet_report=os.path.join(work, 'drift.json'))
        shops.inventory_path = inventory
        # The printers as the playbooks name them, by shop: discovery names
        # shop-3's (test_discover_... fills them in).
        shops.names = dict((shop.name, shop.printers) for shop in shops.shops
                           if not shop.addresses)
        yield shops


def run(fleet, playbook, check=False, diff=False, **extra_vars):
    rc, results = shoplib.run_playbook(fleet.work, playbook, fleet.inventory_path,
                                       extra_vars=extra_vars, check=check, diff=diff)
    return rc, results, shoplib.outcomes(results)


def summary(outcomes):
    """{(shop, printer): 'changed' | 'ok' | 'failed'}"""
    out = {}
    for shop, printers in outcomes.items():
        for p in printers:
            r = p['result']
            out[(shop, p['name'])] = ('failed' if r.get('failed')
                                      else 'changed' if r.get('changed') else 'ok')
    return out


def every_printer(fleet):
    assert DISCOVERED in fleet.names, 'discovery did not run first'
    return [(shop, p['name'], p['port']) for shop in sorted(fleet.names)
            for p in fleet.names[shop]]


def task_results(results, name):
    """{host: result} of the role's task `name`."""
    found = {}
    for play in results['plays']:
        for task in play['tasks']:
            if shoplib.task_named(task, name):
                found.update(task['hosts'])
    return found


def assert_empty_shop_fails_alone(results):
    """The shop without printers failed at once, saying why."""
    check = task_results(results, 'Check that the shop names its printers or where to find them')
    assert [h for h, r in check.items() if r.get('failed')] == [EMPTY]
    assert 'shop-4 has no printers' in check[EMPTY]['msg']
    assert EMPTY not in shoplib.outcomes(results)


def assert_faulty_fails_alone(fleet, rc, results, outcomes):
    """Only the faulty printer failed, with its port and cause in the message;
    only its shop failed, after its other printers were done (and the shop
    without printers)."""
    assert rc == 2, 'ansible-playbook should report the failed hosts'
    stats = results['stats']
    assert [h for h in sorted(stats) if stats[h]['failures']] == [FAULTY[0], EMPTY]
    assert all(stats[h]['unreachable'] == 0 for h in stats)
    assert_empty_shop_fails_alone(results)
    failed = [(s, p['name'], p['result']) for s, ps in outcomes.items() for p in ps
              if p['result'].get('failed')]
    assert [(s, n) for s, n, _ in failed] == [FAULTY]
    result = failed[0][2]
    port = dict(((s, n), port) for s, n, port in every_printer(fleet))[FAULTY]
    assert port in result['msg']
    assert result['cause'] == 'refused'
    assert '(cause: refused)' in result['msg']
    # The shop's own failure names the printer and the reason.
    shop = shoplib.shop_failures(results)
    assert FAULTY[1] in shop[FAULTY[0]] and port in shop[FAULTY[0]]
    assert '(cause: refused)' in shop[FAULTY[0]]


def server_trees(fleet):
    """Every file and folder of every shop's server folder."""
    return dict((shop.name, shoplib.tree(os.path.join(shop.folder, 'server')))
                for shop in fleet.shops)


def shown(value):
    """A setting's value as diff mode shows it: a value of several parts (a
    list) with its texts quoted, the parts separated by spaces."""
    if isinstance(value, list):
        return ' '.join('"%s"' % v if isinstance(v, str) else str(v) for v in value)
    return str(value)


def kq(*args):
    return subprocess.run([KQSTGSAV] + list(args), capture_output=True, text=True)


def test_discover_finds_the_shops_printers_and_a_rerun_changes_nothing(fleet):
    shop = [s for s in fleet.shops if s.name == DISCOVERED][0]
    servers = server_trees(fleet)
    rc, results, _ = run(fleet, 'discover.yml', check=True)
    assert rc == 2
    found = task_results(results, "Discover the shop's printers")
    assert len(found[DISCOVERED]['printers']) == len(shop.printers)
    assert server_trees(fleet) == servers
    assert not os.path.exists(os.path.join(fleet.work, 'backups'))
    for run_number in (1, 2):
        rc, results, _ = run(fleet, 'discover.yml')
        assert rc == 2
        assert [h for h in sorted(results['stats']) if results['stats'][h]['failures']] == [EMPTY]
        assert_empty_shop_fails_alone(results)
        found = task_results(results, "Discover the shop's printers")
        assert sorted(h for h, r in found.items() if not r.get('skipped')) == [DISCOVERED]
        result = found[DISCOVERED]
        assert result['changed'] is (run_number == 1), 'the inventory is written once'
        # Every printer once, on its own address; the other model marked.
        assert sorted(p['port'] for p in result['printers']) == sorted(
            p['port'] for p in shop.printers)
        assert [p['supported'] for p in result['printers']] == [True, False, True]
        assert all(p['model'] == ('KQ-v42' if p['supported'] else 'KQ-v30')
                   for p in result['printers'])
    supported = [p for p in result['printers'] if p['supported']]
    fleet.names[DISCOVERED] = [{'name': p['name'], 'port': p['port']} for p in supported]
    # The shop's inventory on the control node lists the printers of our
    # model, as plain CSV: the header row first, no comment lines.
    with open(os.path.join(fleet.work, 'backups', DISCOVERED, 'inventory.csv')) as f:
        rows = [line.strip() for line in f if line.strip()]
    assert rows == ['name,port,model,firmware,serial'] + [
        '%s,%s,KQ-v42,%s,%s' % (p['name'], p['port'], p['firmware'] or '', p['serial'] or '')
        for p in supported]
    # The shops with listed printers discover nothing and fetch no inventory.
    assert sorted(os.listdir(os.path.join(fleet.work, 'backups'))) == [DISCOVERED]


def test_backup_fetches_every_file_and_a_rerun_changes_nothing(fleet):
    expected = dict(((s, n), 'failed' if (s, n) == FAULTY else 'changed')
                    for s, n, _ in every_printer(fleet))
    # Check mode: every file would be written, none is, and nothing at all
    # changes on the shops' servers.
    servers = server_trees(fleet)
    rc, results, outcomes = run(fleet, 'backup.yml', check=True)
    assert_faulty_fails_alone(fleet, rc, results, outcomes)
    assert summary(outcomes) == expected
    assert server_trees(fleet) == servers
    assert not os.path.exists(os.path.join(fleet.work, 'backups', 'shop-1'))

    rc, results, outcomes = run(fleet, 'backup.yml')
    assert_faulty_fails_alone(fleet, rc, results, outcomes)
    assert summary(outcomes) == expected

    for shop, name, port in every_printer(fleet):
        fetched = os.path.join(fleet.work, 'backups', shop, name + '.BAK')
        if (shop, name) == FAULTY:
            assert not os.path.exists(fetched)
            continue
        on_server = os.path.join(fleet.work, shop, 'server', 'backups', name + '.BAK')
        assert shoplib.read(fetched) == shoplib.read(on_server)
        # The fetched file holds what the printer holds.
        compared = kq('diff', '--port', port, fetched, '--json')
        assert compared.returncode == 0, compared.stdout
    # Nothing but the backups is left on the servers.
    for shop in fleet.shops:
        names = sorted(os.listdir(os.path.join(shop.folder, 'server', 'backups')))
        assert names == sorted(p['name'] + '.BAK' for p in fleet.names[shop.name]
                               if (shop.name, p['name']) != FAULTY)

    rc, results, outcomes = run(fleet, 'backup.yml')
    assert_faulty_fails_alone(fleet, rc, results, outcomes)
    assert 'changed' not in summary(outcomes).values()
    assert all(results['stats'][h]['changed'] == 0 for h in results['stats'])


def test_check_mode_and_drift_report_touch_no_printer(fleet):
    template = os.path.join(fleet.work, 'backups', 'shop-1', 'printer-0.BAK')
    before = dict((shop.name, shop.state_files()) for shop in fleet.shops)
    servers = server_trees(fleet)

    rc, results, outcomes = run(fleet, 'restore_template.yml', check=True, diff=True,
                                template=template)
    assert_faulty_fails_alone(fleet, rc, results, outcomes)
    # Neither the template nor anything else lands on a server in check mode.
    assert server_trees(fleet) == servers
    # Every printer but the template's own would take the template's settings.
    expected = dict(((s, n), 'failed' if (s, n) == FAULTY
                     else 'ok' if (s, n) == ('shop-1', 'printer-0') else 'changed')
                    for s, n, _ in every_printer(fleet))
    assert summary(outcomes) == expected
    for shop, printers in outcomes.items():
        for p in printers:
            if summary(outcomes)[(shop, p['name'])] != 'changed':
                continue
            differences = p['result']['differences']
            assert differences
            assert not any(d['name'].startswith('interface') for d in differences)
            # Diff mode: the printer's values before, the template's after.
            diff = p['result']['diff']
            first = differences[0]
            assert '%s: %s\n' % (first['name'], shown(first['printer'])) in diff['before']
            assert '%s: %s\n' % (first['name'], shown(first['file'])) in diff['after']

    # The drift report is written only outside check mode.
    rc, results, outcomes = run(fleet, 'drift.yml', check=True, template=template)
    assert_faulty_fails_alone(fleet, rc, results, outcomes)
    assert server_trees(fleet) == servers
    assert not os.path.exists(os.path.join(fleet.work, 'drift.json'))

    rc, results, outcomes = run(fleet, 'drift.yml', template=template)
    assert_faulty_fails_alone(fleet, rc, results, outcomes)
    with open(os.path.join(fleet.work, 'drift.json')) as f:
        report = json.load(f)
    printers = len(every_printer(fleet))
    assert (report['equal'], report['drifted'], report['failed']) == (1, printers - 2, 1)
    assert sorted(report['shops']) == ['shop-1', 'shop-2', 'shop-3', EMPTY]
    assert report['shops'][EMPTY]['printers'] == [] and report['shops'][EMPTY]['error']
    entry = dict((p['name'], p) for p in report['shops']['shop-1']['printers'])
    assert entry['printer-0']['equal'] is True and entry['printer-0']['differences'] == []
    assert entry['printer-1']['equal'] is False and entry['printer-1']['differences']
    faulty = [p for p in report['shops'][FAULTY[0]]['printers'] if p['name'] == FAULTY[1]]
    assert faulty[0]['equal'] is None and faulty[0]['error']

    after = dict((shop.name, shop.state_files()) for shop in fleet.shops)
    assert after == before


def test_restore_template_onto_every_printer_then_a_rerun_writes_nothing(fleet):
    template = os.path.join(fleet.work, 'backups', 'shop-1', 'printer-0.BAK')
    rc, results, outcomes = run(fleet, 'restore_template.yml', template=template)
    assert_faulty_fails_alone(fleet, rc, results, outcomes)
    expected = dict(((s, n), 'failed' if (s, n) == FAULTY
                     else 'ok' if (s, n) == ('shop-1', 'printer-0') else 'changed')
                    for s, n, _ in every_printer(fleet))
    assert summary(outcomes) == expected

    for shop, name, port in every_printer(fleet):
        if (shop, name) == FAULTY:
            continue
        # The template's behaviour ...
        assert kq('diff', '--port', port, template, '--clone', '--json').returncode == 0
        # ... and the printer's own identity: against its own backup only
        # behaviour settings differ.
        own = os.path.join(fleet.work, 'backups', shop, name + '.BAK')
        compared = json.loads(kq('diff', '--port', port, own, '--json').stdout)
        assert not any(d['name'].startswith('interface') for d in compared['differences'])

    before = dict((shop.name, shop.state_files()) for shop in fleet.shops)
    rc, results, outcomes = run(fleet, 'restore_template.yml', template=template)
    assert_faulty_fails_alone(fleet, rc, results, outcomes)
    assert 'changed' not in summary(outcomes).values()
    # A backup now rewrites exactly the files of the printers that changed.
    rc, results, outcomes = run(fleet, 'backup.yml')
    assert_faulty_fails_alone(fleet, rc, results, outcomes)
    assert summary(outcomes) == expected
    assert dict((shop.name, shop.state_files()) for shop in fleet.shops) == before

    rc, results, outcomes = run(fleet, 'drift.yml', template=template)
    with open(os.path.join(fleet.work, 'drift.json')) as f:
        report = json.load(f)
    assert (report['equal'], report['drifted'], report['failed']) == (
        len(every_printer(fleet)) - 1, 0, 1)
