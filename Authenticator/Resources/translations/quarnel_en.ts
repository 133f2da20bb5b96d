<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="back">
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message id="submitReport">
        <source>Submit report</source>
        <translation>Submit report</translation>
    </message>
    <message id="closeWindow">
        <source>Close window</source>
        <translation>Close window</translation>
    </message>
    <message id="reportSubmitted">
        <source>Report saved</source>
        <translation>Report saved</translation>
    </message>
    <message id="thankYouForReportingAnIssue">
        <source>Thank you for reporting an issue. The report is saved on this computer.</source>
        <translation>Thank you for reporting an issue. The report is saved on this computer.</translation>
    </message>
    <message id="reportAnIssue">
        <source>Report an issue</source>
        <translation>Report an issue</translation>
    </message>
    <message id="provideATitleForThisIssue">
        <source>Give this issue a title</source>
        <translation>Give this issue a title</translation>
    </message>
    <message id="describeTheIssue">
        <source>Describe the issue</source>
        <translation>Describe the issue</translation>
    </message>
    <message id="logsAttached">
        <source>The application's logs are attached to the saved report.</source>
        <translation>The application's logs are attached to the saved report.</translation>
    </message>
    <message id="use800orfewercharacters">
        <source>Use 800 or fewer characters.</source>
        <translation>Use 800 or fewer characters.</translation>
    </message>
    <message id="submitting...">
        <source>Saving the report…</source>
        <translation>Saving the report…</translation>
    </message>
    <message id="somethingWentWrong">
        <source>Something went wrong</source>
        <translation>Something went wrong</translation>
    </message>
    <message id="thereWasAProblemUploadingSystemLogs">
        <source>There was a problem attaching the system logs to the report.</source>
        <translation>There was a problem attaching the system logs to the report.</translation>
    </message>
    <message id="termsAndConditions">
        <source>Terms and conditions</source>
        <translation>Terms and conditions</translation>
    </message>
    <message id="privacyPolicy">
        <source>Privacy policy</source>
        <translation>Privacy policy</translation>
    </message>
    <message id="thirdPartyNotices">
        <source>Third-party notices</source>
        <translation>Third-party notices</translation>
    </message>
    <message id="version">
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message id="close">
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message id="useAnotherAccount">
        <source>Use another account</source>
        <translation>Use another account</translation>
    </message>
    <message id="removeTouchID">
        <source>Remove fingerprint sign-in</source>
        <translation>Remove fingerprint sign-in</translation>
    </message>
    <message id="deleteAccount">
        <source>Delete account</source>
        <translation>Delete account</translation>
    </message>
    <message id="addAnAccount">
        <source>Add an account</source>
        <translation>Add an account</translation>
    </message>
    <message id="addAccount">
        <source>Add account</source>
        <translation>Add account</translation>
    </message>
    <message id="accountNotFound">
        <source>Account not found</source>
        <translation>Account not found</translation>
    </message>
    <message id="wouldYouLikeToContinue">
        <source>Would you like to continue?</source>
        <translation>Would you like to continue?</translation>
    </message>
    <message id="yesAddAccount">
        <source>Yes, add account</source>
        <translation>Yes, add account</translation>
    </message>
    <message id="noCancel">
        <source>No, cancel</source>
        <translation>No, cancel</translation>
    </message>
    <message id="enableExtraVerification">
        <source>Enable extra verification</source>
        <translation>Enable extra verification</translation>
    </message>
    <message id="extraVerificationUsesAPasscodeToAccessResourcesThatRequireAdditionalAuthentication">
        <source>Extra verification uses a passcode to access resources that require additional authentication.</source>
        <translation>Extra verification uses a passcode to access resources that require additional authentication.</translation>
    </message>
    <message id="enable">
        <source>Enable</source>
        <translation>Enable</translation>
    </message>
    <message id="notNow">
        <source>Not now</source>
        <translation>Not now</translation>
    </message>
    <message id="deviceNotSupportedTitle">
        <source>Device not supported</source>
        <translation>Device not supported</translation>
    </message>
    <message id="deviceNotSupportedDescription">
        <source>This computer cannot be used as an authenticator. Ask your administrator which devices your organisation supports.</source>
        <translation>This computer cannot be used as an authenticator. Ask your administrator which devices your organisation supports.</translation>
    </message>
    <message id="gotIt">
        <source>Got it</source>
        <translation>Got it</translation>
    </message>
    <message id="settings">
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message id="theme">
        <source>Theme</source>
        <translation>Theme</translation>
    </message>
    <message id="automaticallySendCrashReportsToVelk">
        <source>Automatically keep crash reports for Velk support</source>
        <translation>Automatically keep crash reports for Velk support</translation>
    </message>
    <message id="helpImproveQuarnel">
        <source>Help improve Quarnel</source>
        <translation>Help improve Quarnel</translation>
    </message>
    <message id="forYourSecurityLetYourAdministratorKnowAboutThePageAndDoNotTryToSignInToTheSuspiciousPage">
        <source>For your security, let your administrator know about the page and do not try to sign in to the suspicious page.</source>
        <translation>For your security, let your administrator know about the page and do not try to sign in to the suspicious page.</translation>
    </message>
    <message id="justNow">
        <source>Just now</source>
        <translation>Just now</translation>
    </message>
    <message id="quarnelBlockedTheVerificationAttemptBecauseThePageMightBeTryingToStealYourInformation">
        <source>Quarnel blocked the verification attempt because the page might be trying to steal your information.</source>
        <translation>Quarnel blocked the verification attempt because the page might be trying to steal your information.</translation>
    </message>
    <message id="suspiciousPageBlocked">
        <source>Suspicious page blocked</source>
        <translation>Suspicious page blocked</translation>
    </message>
    <message id="weCouldntFindYourSignInURL">
        <source>We couldn't find your sign-in URL. Check it and try again.</source>
        <translation>We couldn't find your sign-in URL. Check it and try again.</translation>
    </message>
    <message id="somethingWentWrongPleaseTryAgain">
        <source>Something went wrong. Please try again.</source>
        <translation>Something went wrong. Please try again.</translation>
    </message>
    <message id="yourOrganizationDoesntSupportQuarnelForMacOSContactYourITAdministrator">
        <source>Your organization doesn't support Quarnel on this computer. Contact your IT administrator.</source>
        <translation>Your organization doesn't support Quarnel on this computer. Contact your IT administrator.</translation>
    </message>
    <message id="youveAlreadyAddedThatAccount">
        <source>You've already added that account.</source>
        <translation>You've already added that account.</translation>
    </message>
    <message id="yourDeviceOrAccountWasInvalidatedForUseOnQuarnelIfThisIsUnexpectedContactYourAdministratorForHelp">
        <source>Your device or account can no longer be used with Quarnel. If this is unexpected, contact your administrator for help.</source>
        <translation>Your device or account can no longer be used with Quarnel. If this is unexpected, contact your administrator for help.</translation>
    </message>
    <message id="deviceHealthTitle">
        <source>Device health</source>
        <translation>Device health</translation>
    </message>
    <message id="deviceHealthWhatIsThis">
        <source>What is this?</source>
        <translation>What is this?</translation>
    </message>
    <message id="deviceHealthYourDeviceIsUpToDate">
        <source>Your device is up to date</source>
        <translation>Your device is up to date</translation>
    </message>
    <message id="deviceHealthWarningsFound">
        <source>Warnings found</source>
        <translation>Warnings found</translation>
    </message>
    <message id="deviceHealthOSUpToDate">
        <source>Operating system is up to date</source>
        <translation>Operating system is up to date</translation>
    </message>
    <message id="deviceHealthUpdateOS">
        <source>Update operating system</source>
        <translation>Update operating system</translation>
    </message>
    <message id="deviceHealthOSUpdatesKeepDeviceSafe">
        <source>Operating system updates fix security problems and keep your computer safe.</source>
        <translation>Operating system updates fix security problems and keep your computer safe.</translation>
    </message>
    <message id="deviceHealthYourOSVersion">
        <source>Your version</source>
        <translation>Your version</translation>
    </message>
    <message id="deviceHealthLatestOSVersion">
        <source>Latest version</source>
        <translation>Latest version</translation>
    </message>
    <message id="deviceHealthCouldntCheckOSVersion">
        <source>Couldn't check operating system version</source>
        <translation>Couldn't check operating system version</translation>
    </message>
    <message id="deviceHealthProblemCheckingOSUpdates">
        <source>There was a problem checking for operating system updates.</source>
        <translation>There was a problem checking for operating system updates.</translation>
    </message>
    <message id="deviceHealthCheckForUpdates">
        <source>Check for updates</source>
        <translation>Check for updates</translation>
    </message>
    <message id="deviceHealthPasswordIsSet">
        <source>Password is set</source>
        <translation>Password is set</translation>
    </message>
    <message id="deviceHealthSetAPassword">
        <source>Set a password</source>
        <translation>Set a password</translation>
    </message>
    <message id="deviceHealthPasswordHelpsProtectData">
        <source>A password for your account helps protect the data on this computer.</source>
        <translation>A password for your account helps protect the data on this computer.</translation>
    </message>
    <message id="deviceHealthSetPassword">
        <source>Set password</source>
        <translation>Set password</translation>
    </message>
    <message id="deviceHealthTouchIDEnabled">
        <source>Fingerprint is set up</source>
        <translation>Fingerprint is set up</translation>
    </message>
    <message id="deviceHealthTouchIDNotDetected">
        <source>Fingerprint reader not detected</source>
        <translation>Fingerprint reader not detected</translation>
    </message>
    <message id="deviceHealthEnableTouchID">
        <source>Set up fingerprint</source>
        <translation>Set up fingerprint</translation>
    </message>
    <message id="deviceHealthTouchIDHelpsProtectData">
        <source>Signing in with your fingerprint helps protect your accounts.</source>
        <translation>Signing in with your fingerprint helps protect your accounts.</translation>
    </message>
    <message id="deviceHealthProblemDetectingTouchID">
        <source>There was a problem detecting the fingerprint reader.</source>
        <translation>There was a problem detecting the fingerprint reader.</translation>
    </message>
    <message id="deviceHealthDiskEncrypted">
        <source>Disk is encrypted</source>
        <translation>Disk is encrypted</translation>
    </message>
    <message id="deviceHealthDiskNotEncrypted">
        <source>Disk is not encrypted</source>
        <translation>Disk is not encrypted</translation>
    </message>
    <message id="deviceHealthDiskEncryptionProvidesProtection">
        <source>Disk encryption protects your data if this computer is lost or stolen.</source>
        <translation>Disk encryption protects your data if this computer is lost or stolen.</translation>
    </message>
    <message id="deviceHealthLearnMore">
        <source>Learn more</source>
        <translation>Learn more</translation>
    </message>
    <message id="deviceHealthCouldntCheckEncryption">
        <source>Couldn't check disk encryption</source>
        <translation>Couldn't check disk encryption</translation>
    </message>
    <message id="deviceHealthProblemCheckingEncryption">
        <source>There was a problem checking disk encryption.</source>
        <translation>There was a problem checking disk encryption.</translation>
    </message>
    <message id="deviceHealthViewHealth">
        <source>View device health</source>
        <translation>View device health</translation>
    </message>
    <message id="security">
        <source>Security</source>
        <translation>Security</translation>
    </message>
    <message id="themeLightMode">
        <source>Light</source>
        <translation>Light</translation>
    </message>
    <message id="themeDarkMode">
        <source>Dark</source>
        <translation>Dark</translation>
    </message>
    <message id="themeSystemMode">
        <source>System</source>
        <translation>System</translation>
    </message>
</context>
</TS>
