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
    <message id="accounts">
        <source>Accounts</source>
        <translation>Accounts</translation>
    </message>
    <message id="deviceHealthTitle">
        <source>Device health</source>
        <translation>Device health</translation>
    </message>
    <message id="removeAccount">
        <source>Remove account</source>
        <translation>Remove account</translation>
    </message>
    <message id="reenroll">
        <source>Re-enroll</source>
        <translation>Re-enroll</translation>
    </message>
    <message id="disableTouchID">
        <source>Turn off fingerprint</source>
        <translation>Turn off fingerprint</translation>
    </message>
    <message id="enableTouchID">
        <source>Turn on fingerprint</source>
        <translation>Turn on fingerprint</translation>
    </message>
    <message id="setAsDefaultForVelkTidelock">
        <source>Set as default for Velk Tidelock</source>
        <translation>Set as default for Velk Tidelock</translation>
    </message>
    <message id="defaultForVelkTidelock">
        <source>Default for Velk Tidelock</source>
        <translation>Default for Velk Tidelock</translation>
    </message>
    <message id="defaultAccountToolTip">
        <source>This account is used when you sign in to &lt;orgHost&gt; with Velk Tidelock.</source>
        <translation>This account is used when you sign in to &lt;orgHost&gt; with Velk Tidelock.</translation>
    </message>
    <message id="setAsDefaultToolTip">
        <source>Use this account when you sign in to &lt;orgHost&gt; with Velk Tidelock.</source>
        <translation>Use this account when you sign in to &lt;orgHost&gt; with Velk Tidelock.</translation>
    </message>
    <message id="yourOrganizationRequiresTouchIDToRemainEnabled">
        <source>Your organization requires the fingerprint reader to stay turned on.</source>
        <translation>Your organization requires the fingerprint reader to stay turned on.</translation>
    </message>
    <message id="yourDevicesTouchIDSettingsWereChanged">
        <source>This device's fingerprint settings were changed. Turn on the fingerprint reader for this account again.</source>
        <translation>This device's fingerprint settings were changed. Turn on the fingerprint reader for this account again.</translation>
    </message>
    <message id="yourOrganizationRequiresTouchID">
        <source>Your organization requires the fingerprint reader. Turn it on for this account to keep signing in.</source>
        <translation>Your organization requires the fingerprint reader. Turn it on for this account to keep signing in.</translation>
    </message>
    <message id="thisDeviceDoesNotMeetYourOrganizationsSecurityRequirementsWarningMessage">
        <source>This device does not meet your organization's security requirements: it has no fingerprint reader.</source>
        <translation>This device does not meet your organization's security requirements: it has no fingerprint reader.</translation>
    </message>
    <message id="yourDeviceOrAccountwasInvalidatedForUseOnQuarnelToContinueUsingQuarnelOnThisDeviceReenrollThisAccount">
        <source>Your device or account was invalidated for use on Quarnel. To keep using Quarnel on this device, re-enroll this account.</source>
        <translation>Your device or account was invalidated for use on Quarnel. To keep using Quarnel on this device, re-enroll this account.</translation>
    </message>
    <message id="disable">
        <source>Turn off</source>
        <translation>Turn off</translation>
    </message>
    <message id="areYouSureYouWantToRemoveThisAccount">
        <source>Are you sure you want to remove this account?</source>
        <translation>Are you sure you want to remove this account?</translation>
    </message>
    <message id="disableTouchIDForThisAccount">
        <source>Turn off the fingerprint reader for this account?</source>
        <translation>Turn off the fingerprint reader for this account?</translation>
    </message>
    <message id="thisAccountIsNowYourDefault">
        <source>This account is now your default</source>
        <translation>This account is now your default</translation>
    </message>
</context>
</TS>
