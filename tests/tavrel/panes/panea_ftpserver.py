#!/usr/bin/python3
"""A Korvel unit's FTP side for the device pane tests: pyftpdlib on
127.0.0.1 with the unit's two accounts, "guest" and "admin", both rooted in
the unit's folder. Prints "ready <port>" once it listens. The passwords are
read from files so they never show in the process list."""
import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

p = argparse.ArgumentParser()
p.add_argument('--root', required=True)
p.add_argument('--guest-password-file', required=True)
p.add_argument('--admin-password-file', required=True)
p.add_argument('--log', required=True)
a = p.parse_args()


def secret(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


logging.basicConfig(filename=a.log, level=logging.DEBUG)
auth = DummyAuthorizer()
auth.add_user('guest', secret(a.guest_password_file), a.root, perm='elr')
auth.add_user('admin', secret(a.admin_password_file), a.root, perm='elradfmwMT')


class Handler(FTPHandler):
    pass


Handler.authorizer = auth
Handler.permit_foreign_addresses = False
server = FTPServer(('127.0.0.1', 0), Handler)
print('ready %d' % server.socket.getsockname()[1], flush=True)
server.serve_forever()
