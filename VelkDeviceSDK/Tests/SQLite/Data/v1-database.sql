-- A database as a build of the v1 storage left it: the same tables, user_version 1, one enrollment with a push
-- method whose row has no transaction types and whose user name was not stored.
CREATE TABLE 'Enrollment' (
'enrollmentId' TEXT NOT NULL,
'orgId' TEXT NOT NULL,
'orgUrl' TEXT NOT NULL,
'userId' TEXT NOT NULL,
'username' BLOB DEFAULT NULL,
'deviceId' TEXT NOT NULL,
'serverErrorCode' TEXT DEFAULT NULL,
'createdTimestamp' TEXT DEFAULT NULL,
'updatedTimestamp' TEXT DEFAULT NULL
);
CREATE UNIQUE INDEX enrollment_index ON Enrollment(enrollmentId, orgId);
CREATE TABLE 'EnrolledMethod' (
'id' TEXT NOT NULL,
'enrollmentId' TEXT NOT NULL,
'orgId' TEXT NOT NULL,
'type' INTEGER NOT NULL,
'proofOfPossessionKeyTag' TEXT DEFAULT NULL,
'userVerificationKeyTag' TEXT DEFAULT NULL,
'links' BLOB DEFAULT NULL,
'passCodeLength' INTEGER DEFAULT NULL,
'timeIntervalSec' INTEGER DEFAULT NULL,
'algorithm' INTEGER DEFAULT NULL,
'sharedSecret' BLOB DEFAULT NULL,
'transactionTypes' INTEGER DEFAULT 1,
'createdTimestamp' TEXT DEFAULT NULL,
'updatedTimestamp' TEXT DEFAULT NULL
);
CREATE UNIQUE INDEX method_index ON EnrolledMethod(id, enrollmentId, orgId);
CREATE TABLE 'AuthenticatorPolicy' (
'policyId' TEXT NOT NULL,
'orgId' TEXT NOT NULL,
'activeMethods' TEXT DEFAULT NULL,
'userVerification' TEXT DEFAULT NULL,
'metadata' BLOB NOT NULL,
'createdTimestamp' TEXT DEFAULT NULL,
'updatedTimestamp' TEXT DEFAULT NULL
);
CREATE UNIQUE INDEX policy_index ON AuthenticatorPolicy(policyId, orgId);
CREATE TABLE 'DeviceEnrollment' (
'deviceId' TEXT NOT NULL,
'orgId' TEXT NOT NULL,
'clientInstanceId' TEXT DEFAULT NULL,
'clientInstanceKeyTag' TEXT DEFAULT NULL,
'deviceStatus' TEXT DEFAULT NULL,
'createdTimestamp' TEXT DEFAULT NULL,
'updatedTimestamp' TEXT DEFAULT NULL
);
CREATE UNIQUE INDEX device_index ON DeviceEnrollment(deviceId, orgId);
INSERT INTO Enrollment VALUES ('enr-v1', 'org-v1', 'https://org-v1.example.com', 'user-v1', NULL, 'device-v1',
                               'E0000154', '2023-01-02 03:04:05', '2023-01-02 03:04:05.678');
INSERT INTO EnrolledMethod (id, enrollmentId, orgId, type, proofOfPossessionKeyTag, links, transactionTypes,
                            createdTimestamp)
VALUES ('push-v1', 'enr-v1', 'org-v1', 1, 'pop-v1', CAST('{"pendingLink":"https://org-v1.example.com/pending"}' AS BLOB),
        NULL, '2023-01-02 03:04:05');
INSERT INTO DeviceEnrollment (deviceId, orgId, clientInstanceId, clientInstanceKeyTag)
VALUES ('device-v1', 'org-v1', 'instance-v1', 'instance-key-v1');
PRAGMA user_version = 1;
