# -*- coding: utf-8 -*-
# Copyright: kqstgsav contributors
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    """The options that the printer modules share; their argument specs are
    in module_utils/kqstgsav.py."""

    # Every module runs the kqstgsav program.
    DOCUMENTATION = r'''
options:
  executable:
    description:
      - The kqstgsav program on the managed host, a name looked up in C(PATH) or a path.
    type: str
    default: kqstgsav
'''

    # A module that works on one printer (kqstgsav.printers.kqstgsav.port).
    PORT = r'''
options:
  host:
    description:
      - The printer's host name or address on the network, reached over TCP on I(tcp_port).
      - Exactly one of I(host) and I(port) names the printer.
    type: str
  tcp_port:
    description:
      - The printer's TCP port, with I(host).
    type: int
    default: 9100
  port:
    description:
      - The printer as kqstgsav names ports, for a printer that is not reached by I(host),
        for example C(file:/dev/usb/lp0), C(serial:/dev/ttyUSB0?baud=38400) or
        C(tcp:printer.shop.example:9101).
      - Exactly one of I(host) and I(port) names the printer.
    type: str
'''
