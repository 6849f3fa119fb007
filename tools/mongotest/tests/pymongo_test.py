"""The server driven by a second, independent driver: Debian's python3-pymongo.

Usage: python3 pymongo_test.py PATH_TO_MONGOTEST
Prints one line "PASS pymongo: ..." or "FAIL pymongo: ..." and exits non-zero on failure.
"""
import subprocess
import sys
import traceback

import pymongo
from pymongo.errors import OperationFailure, DuplicateKeyError


class Server:
    """A mongotest process on a free port, stopped on exit."""

    def __init__(self, binary, *args):
        self.process = subprocess.Popen([binary, "--port", "0", *args], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        prefix = "mongotest listening on "
        if not line.startswith(prefix):
            self.stop()
            raise RuntimeError("unexpected first line: %r" % line)
        self.host = line[len(prefix):]

    def client(self, credentials="", **options):
        return pymongo.MongoClient("mongodb://%s%s/" % (credentials, self.host),
                                   serverSelectionTimeoutMS=5000, connectTimeoutMS=5000,
                                   socketTimeoutMS=10000, retryReads=False, retryWrites=False, **options)

    def stop(self):
        self.process.terminate()
        try:
            return self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def test_handshake(server):
    client = server.client()
    hello = client.admin.command("hello")
    check(hello["isWritablePrimary"] is True, "hello: isWritablePrimary")
    check(hello["maxWireVersion"] == 17, "hello: maxWireVersion")
    check(hello["logicalSessionTimeoutMinutes"] == 30, "hello: logicalSessionTimeoutMinutes")
    check(client.admin.command("isMaster")["ismaster"] is True, "isMaster: ismaster")
    check(client.admin.command("ping")["ok"] == 1.0, "ping")
    check(client.server_info()["version"].startswith("6."), "buildInfo version")
    try:
        client.admin.command("frobnicate")
        check(False, "unknown command accepted")
    except OperationFailure as e:
        check(e.code == 59, "unknown command: code %s" % e.code)
    client.close()


def test_insert_find_sort(server):
    client = server.client()
    users = client["mgo-test"]["users"]
    users.insert_many([{"_id": i, "name": "user%d" % i, "n": 300 - i,
                        "accounts": [{"kind": "email", "data": {"email": "u%d@x" % i}}, {"kind": "phone"}]}
                       for i in range(300)])
    check([d["_id"] for d in users.find()] == list(range(300)), "find all through getMore")
    check([d["_id"] for d in users.find({"accounts.data.email": "u7@x"})] == [7], "dotted filter through an array")
    check(len(list(users.find({"accounts.kind": "phone"}))) == 300, "dotted filter, any element")
    check([d["_id"] for d in users.find({"$or": [{"name": "user3"}, {"name": "user5"}]})] == [3, 5], "$or")
    ordered = [d["_id"] for d in users.find({}, sort=[("n", pymongo.ASCENDING)], skip=5, limit=4, batch_size=2)]
    check(ordered == [294, 293, 292, 291], "sort, skip, limit, batches: %s" % ordered)
    by_two = [d["_id"] for d in users.find({"_id": {"$lt": 4}}).sort([("name", pymongo.DESCENDING)])]
    check(by_two == [3, 2, 1, 0], "descending sort: %s" % by_two)
    try:
        users.insert_one({"_id": 7})
        check(False, "duplicate _id accepted")
    except DuplicateKeyError as e:
        check(e.code == 11000 and "E11000 duplicate key error" in str(e), "E11000: %s" % e)
    check(users.delete_one({"name": "user1"}).deleted_count == 1, "delete_one")
    check(users.delete_many({"n": {"$gt": 200}}).deleted_count == 99, "delete_many")
    check(len(list(users.find())) == 200, "rest after deletes")
    client.close()


def test_auth(binary):
    with Server(binary, "--user", "admin", "--password", "secret") as server:
        for mechanism in ("SCRAM-SHA-256", "SCRAM-SHA-1"):
            client = server.client("admin:secret@", authMechanism=mechanism)
            check(client["mgo-test"]["users"].find_one() is None, "login with %s" % mechanism)
            client.close()
            client = server.client("admin:wrong@", authMechanism=mechanism)
            try:
                client.admin.command("ping")
                client["mgo-test"]["users"].find_one()
                check(False, "wrong password accepted with %s" % mechanism)
            except OperationFailure as e:
                check(e.code == 18 and "Authentication failed." in str(e),
                      "wrong password with %s: %s %s" % (mechanism, e.code, e))
            client.close()
        client = server.client()
        try:
            client["mgo-test"]["users"].find_one()
            check(False, "find without login accepted")
        except OperationFailure as e:
            check(e.code == 13, "find without login: code %s" % e.code)
        client.close()


def main():
    binary = sys.argv[1]
    cases = 0
    try:
        with Server(binary) as server:
            for case in (test_handshake, test_insert_find_sort):
                case(server)
                cases += 1
        test_auth(binary)
        cases += 1
    except Exception:
        traceback.print_exc()
        print("FAIL pymongo: %d of 3 cases passed before the failure above" % cases)
        return 1
    print("PASS pymongo %s: handshake, insert/find/sort/delete, auth" % pymongo.version)
    return 0


if __name__ == "__main__":
    sys.exit(main())
