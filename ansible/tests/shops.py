"""Shops of simulated printers for the playbook tests and the benchmark.

Each shop is one `kqsim fleet` process serving the shop's printers on free
loopback ports, and one host of an Ansible inventory with
ansible_connection=local, so that ansible-playbook runs every shop as it
would run a shop's server. Nothing is written outside the work folder.
"""

import csv
import json
import os
import select
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ANSIBLE_ROOT = os.path.dirname(HERE)
PLAYBOOKS = os.path.join(ANSIBLE_ROOT, 'playbooks')
PYTHON = '/usr/bin/python3'


class Shop:
    def __init__(self, name, folder, printers, seed, faults, addresses=None):
        self.name = name
        self.folder = folder
        self.count = printers
        self.seed = seed
        # Fault options of kqsim fleet ('refuse', 'other-model', ...) by printer index.
        self.faults = faults
        # A loopback range: the printers stand on addresses of their own there,
        # all on one port, and the shop finds them by discovery.
        self.addresses = addresses
        self.tcp_port = None
        self.process = None
        # The printers as kqsim serves them: name printer-i, port.
        self.printers = []

    def state_files(self):
        """Each printer's state file, as bytes, by printer name."""
        return dict((p['name'], read(os.path.join(self.folder, 'sim', p['name'] + '.json')))
                    for p in self.printers)


class Shops:
    """shops = Shops(kqsim, work, count, printers, faults={'shop-2': {'refuse': [2]}})"""

    def __init__(self, kqsim, work, count, printers, faults=None, restart_ms=200, seed=1000,
                 addresses=None):
        self.kqsim = kqsim
        self.work = work
        self.restart_ms = restart_ms
        faults = faults or {}
        addresses = addresses or {}
        # Printer j of shop i is made with seed + 1000 i + j: every printer
        # holds settings (and a serial number) of its own.
        self.shops = []
        for i in range(count):
            name = 'shop-%d' % (i + 1)
            self.shops.append(Shop(name, os.path.join(work, name), printers, seed + 1000 * i,
                                   faults.get(name, {}), addresses.get(name)))

    def __enter__(self):
        try:
            for shop in self.shops:
                self._start(shop)
            for shop in self.shops:
                self._wait(shop)
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def _start(self, shop):
        sim = os.path.join(shop.folder, 'sim')
        os.makedirs(sim, exist_ok=True)
        command = [self.kqsim, 'fleet', '--count', str(shop.count), '--dir', sim,
                   '--seed', str(shop.seed), '--restart-ms', str(self.restart_ms)]
        if shop.addresses:
            command += ['--addresses', shop.addresses, '--port', '0']
        else:
            command += ['--base-port', '0']
        for fault, printers in sorted(shop.faults.items()):
            command += ['--' + fault, ','.join(str(i) for i in printers)]
        shop.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)

    def _wait(self, shop, timeout_s=30):
        deadline = time.monotonic() + timeout_s
        seen = []
        while time.monotonic() < deadline:
            ready, _, _ = select.select([shop.process.stdout], [], [], 0.1)
            if ready:
                line = shop.process.stdout.readline()
                if not line:
                    break
                seen.append(line)
                if line.startswith('serving '):
                    break
        else:
            raise RuntimeError('kqsim fleet of %s did not start: %s' % (shop.name, seen))
        if not seen or not seen[-1].startswith('serving '):
            raise RuntimeError('kqsim fleet of %s ended: %s' % (shop.name, ''.join(seen)))
        if shop.addresses:
            # "serving N printers on RANGE port P, inventory PATH"
            shop.tcp_port = int(seen[-1].split(' port ')[1].split(',')[0])
        with open(os.path.join(shop.folder, 'sim', 'inventory.csv')) as f:
            shop.printers = [{'name': r['name'], 'port': r['port']} for r in csv.DictReader(f)]

    def stop(self):
        for shop in self.shops:
            if shop.process and shop.process.poll() is None:
                shop.process.send_signal(signal.SIGTERM)
        for shop in self.shops:
            if shop.process:
                try:
                    shop.process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    shop.process.kill()
                    shop.process.wait()
                shop.process.stdout.close()

    def inventory(self, path, kqstgsav, extra_hosts=None, **group_vars):
        """Writes the Ansible inventory of the shops (YAML's JSON form), with
        `extra_hosts` ({name: host variables}) beside them."""
        hosts = dict(extra_hosts or {})
        for shop in self.shops:
            host = {'printer_fleet_dir': os.path.join(shop.folder, 'server')}
            if shop.addresses:
                host.update(printer_fleet_discover_targets=[shop.addresses],
                            printer_fleet_discover_port=shop.tcp_port,
                            printer_fleet_discover_timeout_ms=500)
            else:
                host['printer_fleet_printers'] = shop.printers
            hosts[shop.name] = host
        variables = {'ansible_connection': 'local', 'ansible_python_interpreter': PYTHON,
                     'printer_fleet_executable': kqstgsav}
        variables.update(group_vars)
        with open(path, 'w') as f:
            json.dump({'shops': {'hosts': hosts, 'vars': variables}}, f, indent=2)
        return path


def ansible_environment(work, forks=None):
    """The environment of ansible-playbook: the collection from this tree,
    every Ansible file under `work`, results as one JSON object."""
    home = os.path.join(work, 'ansible-home')
    env = dict(os.environ)
    env.update(
        ANSIBLE_HOME=home,
        ANSIBLE_LOCAL_TEMP=os.path.join(home, 'tmp'),
        ANSIBLE_REMOTE_TEMP=os.path.join(home, 'remote-tmp'),
        ANSIBLE_ASYNC_DIR=os.path.join(home, 'async'),
        ANSIBLE_COLLECTIONS_PATH=ANSIBLE_ROOT,
        ANSIBLE_CONFIG=os.path.join(work, 'ansible.cfg'),
        ANSIBLE_RETRY_FILES_ENABLED='0',
        ANSIBLE_PIPELINING='1',
        ANSIBLE_HOST_KEY_CHECKING='0',
        ANSIBLE_NOCOLOR='1',
        ANSIBLE_STDOUT_CALLBACK='ansible.posix.json',
        ANSIBLE_LOAD_CALLBACK_PLUGINS='1',
        PYTHONDONTWRITEBYTECODE='1',
    )
    if forks:
        env['ANSIBLE_FORKS'] = str(forks)
    if not os.path.exists(env['ANSIBLE_CONFIG']):
        with open(env['ANSIBLE_CONFIG'], 'w') as f:
            f.write('[defaults]\n')
    return env


def run_playbook(work, playbook, inventory, extra_vars=None, check=False, diff=False,
                 forks=None, env_update=None):
    """Runs one of the example playbooks; returns (exit code, JSON results)."""
    command = ['ansible-playbook', '-i', inventory, os.path.join(PLAYBOOKS, playbook)]
    if extra_vars:
        command += ['-e', json.dumps(extra_vars)]
    if check:
        command.append('--check')
    if diff:
        command.append('--diff')
    env = ansible_environment(work, forks)
    env.update(env_update or {})
    run = subprocess.run(command, env=env, cwd=work, capture_output=True, text=True)
    try:
        results = json.loads(run.stdout)
    except ValueError:
        sys.stderr.write(run.stdout + run.stderr)
        raise
    return run.returncode, results


def outcomes(results):
    """{shop: [printer with `result`]} from the role's printer_fleet task:
    each printer's result, its message also as `msg`."""
    found = {}
    for play in results['plays']:
        for task in play['tasks']:
            for host, result in task['hosts'].items():
                if 'printers' in result and 'summary' in result:
                    found[host] = [{'name': p['name'], 'port': p['port'],
                                    'result': dict(p, msg=p['message'])}
                                   for p in result['printers']]
    return found


def shop_failures(results):
    """{shop: the message its host failed with}: the last failed task of each
    host that failed."""
    failed = {}
    for play in results['plays']:
        for task in play['tasks']:
            for host, result in task['hosts'].items():
                if result.get('failed') and not result.get('ignore_errors'):
                    failed[host] = result.get('msg')
    return dict((h, m) for h, m in failed.items() if results['stats'][h]['failures'])


def task_named(task, name):
    """A role's task shows as "ROLE : NAME"."""
    return task['task']['name'].split(' : ')[-1] == name


def tree(folder):
    """Everything under `folder`: {relative path: file bytes, or None for a
    folder, or the target of a symbolic link}; {} when it does not exist."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(top, name), folder)] = None
        for name in files:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, folder)
            found[rel] = ('-> ' + os.readlink(path)) if os.path.islink(path) else read(path)
    return found


def read(path):
    with open(path, 'rb') as f:
        return f.read()
