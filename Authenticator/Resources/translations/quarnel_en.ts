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
        <source>This account is now your default for &lt;orgHost&gt;</source>
        <translation>This account is now your default for &lt;orgHost&gt;</translation>
    </message>
    <message id="areYouTryingToSignIn">
        <source>Are you trying to sign in?</source>
        <translation>Are you trying to sign in?</translation>
    </message>
    <message id="useTouchIDToVerifyItsYou">
        <source>Use your fingerprint reader to verify it's you</source>
        <translation>Use your fingerprint reader to verify it's you</translation>
    </message>
    <message id="yesItsMe">
        <source>Yes, it's me</source>
        <translation>Yes, it's me</translation>
    </message>
    <message id="noItsNotMe">
        <source>No, it's not me</source>
        <translation>No, it's not me</translation>
    </message>
    <message id="verifyingYourIdentity">
        <source>Verifying your identity…</source>
        <translation>Verifying your identity…</translation>
    </message>
    <message id="yourIdentityHasBeenVerified">
        <source>Your identity has been verified</source>
        <translation>Your identity has been verified</translation>
    </message>
    <message id="returnTo&lt;appname&gt;ToContinue">
        <source>Return to &lt;appname&gt; to continue.</source>
        <translation>Return to &lt;appname&gt; to continue.</translation>
    </message>
    <message id="done">
        <source>Done</source>
        <translation>Done</translation>
    </message>
    <message id="welcomeToQuarnel">
        <source>Welcome to Quarnel</source>
        <translation>Welcome to Quarnel</translation>
    </message>
    <message id="securelySignInToYourOrganizationsApps">
        <source>Securely sign in to your organization's apps.</source>
        <translation>Securely sign in to your organization's apps.</translation>
    </message>
    <message id="getStarted">
        <source>Get started</source>
        <translation>Get started</translation>
    </message>
    <message id="addAnAccountToAccess">
        <source>Add an account to access %1</source>
        <translation>Add an account to access %1</translation>
    </message>
    <message id="anAccountWillBeSetUpForOrg">
        <source>You're about to set up an account for %1.</source>
        <translation>You're about to set up an account for %1.</translation>
    </message>
    <message id="verifyWithTouchId">
        <source>Verify with your fingerprint</source>
        <translation>Verify with your fingerprint</translation>
    </message>
    <message id="openYourLaptopLidToUseTouchIdIfYouUseAMagicKeyboardWithTouchIdMakeSureItIsConnected">
        <source>Open your laptop lid to use its fingerprint reader. If you use an external fingerprint reader, make sure it is connected.</source>
        <translation>Open your laptop lid to use its fingerprint reader. If you use an external fingerprint reader, make sure it is connected.</translation>
    </message>
    <message id="verifyInBrowserInstead">
        <source>Verify in browser instead</source>
        <translation>Verify in browser instead</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="openYourLaptopLidToUseTouchID">
        <source>Open your laptop lid to use its fingerprint reader</source>
        <translation>Open your laptop lid to use its fingerprint reader</translation>
    </message>
    <message id="continueSigningInOnBrowser">
        <source>Continue signing in on browser</source>
        <translation>Continue signing in on browser</translation>
    </message>
    <message id="aMacOSTouchIDErrorOccurred">
        <source>A fingerprint verification error occurred</source>
        <translation>A fingerprint verification error occurred</translation>
    </message>
    <message id="restartAppMessage">
        <source>Quit and restart Quarnel, then try signing in again. If this keeps happening, update your operating system.</source>
        <translation>Quit and restart Quarnel, then try signing in again. If this keeps happening, update your operating system.</translation>
    </message>
    <message id="quitQuarnel">
        <source>Quit Quarnel</source>
        <translation>Quit Quarnel</translation>
    </message>
    <message id="howToQuitAndRestartQuarnel">
        <source>How to quit and restart Quarnel</source>
        <translation>How to quit and restart Quarnel</translation>
    </message>
    <message id="howToUpdateYourMacOSVersion">
        <source>How to update your operating system</source>
        <translation>How to update your operating system</translation>
    </message>
    <message id="couldntLoadQuarnel">
        <source>Couldn't load Quarnel</source>
        <translation>Couldn't load Quarnel</translation>
    </message>
    <message id="somethingWentWrongWhileLoadingQuarnelTryQuittingAndRestartingQuarnel">
        <source>Something went wrong while loading Quarnel. Try quitting and restarting Quarnel.</source>
        <translation>Something went wrong while loading Quarnel. Try quitting and restarting Quarnel.</translation>
    </message>
    <message id="alreadyRestartedQuarnel">
        <source>I already restarted Quarnel</source>
        <translation>I already restarted Quarnel</translation>
    </message>
    <message id="adminSupportNeeded">
        <source>Administrator support needed</source>
        <translation>Administrator support needed</translation>
    </message>
    <message id="dataIsNotAvailableBecauseOfKeychainIssue">
        <source>Your data is not available because of a problem with the keychain.</source>
        <translation>Your data is not available because of a problem with the keychain.</translation>
    </message>
    <message id="contactYourAdministratorForHelp">
        <source>Contact your administrator for help.</source>
        <translation>Contact your administrator for help.</translation>
    </message>
    <message id="optionalReportThisIssueToTheQuarnelSupportTeam">
        <source>Optional: report this issue to the Quarnel support team.</source>
        <translation>Optional: report this issue to the Quarnel support team.</translation>
    </message>
    <message id="reportIssue">
        <source>Report issue</source>
        <translation>Report issue</translation>
    </message>
    <message id="accountRecovery">
        <source>Account recovery</source>
        <translation>Account recovery</translation>
    </message>
    <message id="ifYouDontSeeYourAccountsDataMayBeCorrupted">
        <source>If you don't see your accounts, their data may be corrupted.</source>
        <translation>If you don't see your accounts, their data may be corrupted.</translation>
    </message>
    <message id="recoverYourAccountByAddingThemAgain">
        <source>Recover your accounts by adding them again.</source>
        <translation>Recover your accounts by adding them again.</translation>
    </message>
    <message id="haveTroubleReportThisIssueToTheQuarnelSupportTeam">
        <source>Still having trouble? Report this issue to the Quarnel support team.</source>
        <translation>Still having trouble? Report this issue to the Quarnel support team.</translation>
    </message>
    <message id="reportSubmittedThankYouForReportingAnIssue">
        <source>Report saved. Thank you for reporting an issue.</source>
        <translation>Report saved. Thank you for reporting an issue.</translation>
    </message>
    <message id="somethingWentWrongThereWasAProblemUploadingSystemLogs">
        <source>Something went wrong. There was a problem attaching the system logs to the report.</source>
        <translation>Something went wrong. There was a problem attaching the system logs to the report.</translation>
    </message>
    <message id="keychainUnavailableTryAgain">
        <source>Quarnel can’t reach your keychain yet. Unlock it, and Quarnel will try again in a moment.</source>
        <translation>Quarnel can’t reach your keychain yet. Unlock it, and Quarnel will try again in a moment.</translation>
    </message>
    <message id="dataFolderUnwritableTryAgain">
        <source>Quarnel can’t save to its data folder: the disk is full, or the folder doesn’t accept changes. Free some space, and Quarnel will try again in a moment.</source>
        <translation>Quarnel can’t save to its data folder: the disk is full, or the folder doesn’t accept changes. Free some space, and Quarnel will try again in a moment.</translation>
    </message>
    <message id="defaultsFileUnreadable">
        <source>Quarnel can’t read its settings file %1, so it starts without those settings and leaves the file as it is. Let your user read and write it again, then restart Quarnel.</source>
        <translation>Quarnel can’t read its settings file %1, so it starts without those settings and leaves the file as it is. Let your user read and write it again, then restart Quarnel.</translation>
    </message>
    <message id="defaultsFileSetAside">
        <source>Quarnel’s settings file %1 was damaged, so those settings start afresh. The damaged file is kept as %2.</source>
        <translation>Quarnel’s settings file %1 was damaged, so those settings start afresh. The damaged file is kept as %2.</translation>
    </message>
    <message id="launchWaitingOpeningKeychainTitle">
        <source>Opening your keychain…</source>
        <translation>Opening your keychain…</translation>
    </message>
    <message id="launchWaitingOpeningKeychain">
        <source>Quarnel keeps its keys in a keychain protected by your desktop’s keyring. This usually takes a moment.</source>
        <translation>Quarnel keeps its keys in a keychain protected by your desktop’s keyring. This usually takes a moment.</translation>
    </message>
    <message id="launchWaitingKeychainLockedTitle">
        <source>Your keyring is locked</source>
        <translation>Your keyring is locked</translation>
    </message>
    <message id="launchWaitingNoSecretServiceTitle">
        <source>No keyring answers</source>
        <translation>No keyring answers</translation>
    </message>
    <message id="launchWaitingNoSecretService">
        <source>Quarnel keeps the key to its keychain in your desktop’s keyring (the Secret Service), and none answers in this session. Start one, such as GNOME Keyring or KeePassXC, and Quarnel will try again in a moment.</source>
        <translation>Quarnel keeps the key to its keychain in your desktop’s keyring (the Secret Service), and none answers in this session. Start one, such as GNOME Keyring or KeePassXC, and Quarnel will try again in a moment.</translation>
    </message>
    <message id="launchWaitingKeychainFileRefusedTitle">
        <source>Quarnel can’t open its keychain file</source>
        <translation>Quarnel can’t open its keychain file</translation>
    </message>
    <message id="launchWaitingKeychainFileRefused">
        <source>Your user can’t read or change %1. Unlocking your keyring won’t help: make the file yours again, readable and writable by you, and Quarnel will try again in a moment.</source>
        <translation>Your user can’t read or change %1. Unlocking your keyring won’t help: make the file yours again, readable and writable by you, and Quarnel will try again in a moment.</translation>
    </message>
    <message id="launchWaitingKeychainKeyFileRefused">
        <source>Quarnel keeps the key to its keychain in %1, which must be a file of your own that only you can read and write. Unlocking your keyring won’t help: give the file back to your user with mode 600 (chmod 600), and Quarnel will try again in a moment.</source>
        <translation>Quarnel keeps the key to its keychain in %1, which must be a file of your own that only you can read and write. Unlocking your keyring won’t help: give the file back to your user with mode 600 (chmod 600), and Quarnel will try again in a moment.</translation>
    </message>
    <message id="launchWaitingDiskFullTitle">
        <source>The disk is full</source>
        <translation>The disk is full</translation>
    </message>
    <message id="launchWaitingDiskFull">
        <source>Quarnel can’t save to its data folder %1 because the disk is full. Free some space, and Quarnel will try again in a moment.</source>
        <translation>Quarnel can’t save to its data folder %1 because the disk is full. Free some space, and Quarnel will try again in a moment.</translation>
    </message>
    <message id="launchWaitingFolderRefusesWritesTitle">
        <source>Quarnel can’t save its data</source>
        <translation>Quarnel can’t save its data</translation>
    </message>
    <message id="launchWaitingTryAgain">
        <source>Try Again</source>
        <translation>Try Again</translation>
    </message>
    <message id="howItWorks">
        <source>How it works</source>
        <translation>How it works</translation>
    </message>
    <message id="whenYouClickTheButtonOnYourBrowser">
        <source>When you click %1 in your browser, Quarnel confirms that it's you.</source>
        <translation>When you click %1 in your browser, Quarnel confirms that it's you.</translation>
    </message>
    <message id="signInWithVelkTidelock">
        <source>Sign in with Velk Tidelock</source>
        <translation>Sign in with Velk Tidelock</translation>
    </message>
    <message id="next">
        <source>Next</source>
        <translation>Next</translation>
    </message>
    <message id="dontKnowYourSignInURL?">
        <source>Don't know your sign-in URL?</source>
        <translation>Don't know your sign-in URL?</translation>
    </message>
    <message id="firstEnterYourSignInURL">
        <source>First, enter your sign-in URL</source>
        <translation>First, enter your sign-in URL</translation>
    </message>
    <message id="checkYourBrowser">
        <source>Check your browser</source>
        <translation>Check your browser</translation>
    </message>
    <message id="toContinueWellNeedToVerifyYourIdentity">
        <source>To continue, we'll need to verify your identity.</source>
        <translation>To continue, we'll need to verify your identity.</translation>
    </message>
    <message id="didntFindTheSignInPageQuestion">
        <source>Didn't find the sign-in page?</source>
        <translation>Didn't find the sign-in page?</translation>
    </message>
    <message id="goBack">
        <source>Go back</source>
        <translation>Go back</translation>
    </message>
    <message id="addingAccount...">
        <source>Adding account…</source>
        <translation>Adding account…</translation>
    </message>
    <message id="touchIdFingerprintNotFoundTryAddingAFingerprint">
        <source>No fingerprint found. Try adding a fingerprint.</source>
        <translation>No fingerprint found. Try adding a fingerprint.</translation>
    </message>
    <message id="Cancelled">
        <source>Cancelled</source>
        <translation>Cancelled</translation>
    </message>
    <message id="enablingTouchId">
        <source>Turning on fingerprint verification…</source>
        <translation>Turning on fingerprint verification…</translation>
    </message>
    <message id="disablingTouchId">
        <source>Turning off fingerprint verification…</source>
        <translation>Turning off fingerprint verification…</translation>
    </message>
    <message id="touchIdWithQuarnel">
        <source>Fingerprint verification with Quarnel</source>
        <translation>Fingerprint verification with Quarnel</translation>
    </message>
    <message id="whenYouAccessYourOrganizationSResourcesYouCanUseTouchIdWithQuarnelToVerifyYourIdentity">
        <source>When you access your organization's resources, you can use this computer's fingerprint reader with Quarnel to verify your identity.</source>
        <translation>When you access your organization's resources, you can use this computer's fingerprint reader with Quarnel to verify your identity.</translation>
    </message>
    <message id="yourOrganizationRequiresTouchIdToBeUsedWithQuarnel">
        <source>Your organization requires fingerprint verification with Quarnel.</source>
        <translation>Your organization requires fingerprint verification with Quarnel.</translation>
    </message>
    <message id="skip">
        <source>Skip</source>
        <translation>Skip</translation>
    </message>
    <message id="addATouchIdFingerprint">
        <source>Add a fingerprint</source>
        <translation>Add a fingerprint</translation>
    </message>
    <message id="beforeYouCanEnableTouchIdForYourQuarnelAccountYouWillNeedToAddAFingerprintForTouchId">
        <source>Before you can turn on fingerprint verification for your Quarnel account, you need to enroll a fingerprint with this computer's fingerprint reader.</source>
        <translation>Before you can turn on fingerprint verification for your Quarnel account, you need to enroll a fingerprint with this computer's fingerprint reader.</translation>
    </message>
    <message id="clickAddFingerprintThenFollowTheSystemInstructionsThatAppearWhenYouReDoneReturnHereAndClickIVeAddedAFingerprint">
        <source>Click %1, then follow the instructions of your desktop's fingerprint settings. When you're done, return here and click %2.</source>
        <translation>Click %1, then follow the instructions of your desktop's fingerprint settings. When you're done, return here and click %2.</translation>
    </message>
    <message id="addFingerprint">
        <source>Add fingerprint</source>
        <translation>Add fingerprint</translation>
    </message>
    <message id="iVeAddedAFingerprint">
        <source>I've added a fingerprint</source>
        <translation>I've added a fingerprint</translation>
    </message>
    <message id="touchIdNotFound">
        <source>Fingerprint reader not found</source>
        <translation>Fingerprint reader not found</translation>
    </message>
    <message id="makeSureYourDeviceSupportsTouchIdIfYouHaveAMagicKeyboardWithTouchIdMakeSureItIsConnectedAndWorkingWithYourDevice">
        <source>Make sure this computer has a fingerprint reader. If you use a separate fingerprint reader, make sure it is connected and working.</source>
        <translation>Make sure this computer has a fingerprint reader. If you use a separate fingerprint reader, make sure it is connected and working.</translation>
    </message>
    <message id="checkAgain">
        <source>Check again</source>
        <translation>Check again</translation>
    </message>
    <message id="cancelAccountSetup">
        <source>Cancel account setup</source>
        <translation>Cancel account setup</translation>
    </message>
    <message id="touchIdWillBeEnabledForYourQuarnelAccount">
        <source>Fingerprint verification will be turned on for your Quarnel account.</source>
        <translation>Fingerprint verification will be turned on for your Quarnel account.</translation>
    </message>
    <message id="setAsDefaultVelkTidelockAccountQuestion">
        <source>Set as your default Velk Tidelock account?</source>
        <translation>Set as your default Velk Tidelock account?</translation>
    </message>
    <message id="youCanChangeYourDefaultAccountAnytimeInYourAccountDetails">
        <source>You can change your default account at any time in your account details.</source>
        <translation>You can change your default account at any time in your account details.</translation>
    </message>
    <message id="setDefault">
        <source>Set as default</source>
        <translation>Set as default</translation>
    </message>
    <message id="accountAdded">
        <source>Account added</source>
        <translation>Account added</translation>
    </message>
    <message id="importantKeepQuarnelInstalledOnThisDeviceYoullNeedItToVerifyYourIdentityToAccessYourOrganizationsApps">
        <source>Important: keep Quarnel installed on this computer. You'll need it to verify your identity when you access your organization's apps.</source>
        <translation>Important: keep Quarnel installed on this computer. You'll need it to verify your identity when you access your organization's apps.</translation>
    </message>
    <message id="touchIDEnabled">
        <source>Fingerprint verification on</source>
        <translation>Fingerprint verification on</translation>
    </message>
    <message id="yourAccountNowHasTouchIDEnabled">
        <source>Your account now uses fingerprint verification.</source>
        <translation>Your account now uses fingerprint verification.</translation>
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
    <message id="openApp">
        <source>Open %1</source>
        <translation>Open %1</translation>
    </message>
    <message id="about">
        <source>About</source>
        <translation>About</translation>
    </message>
    <message id="reportIssue...">
        <source>Report an Issue…</source>
        <translation>Report an Issue…</translation>
    </message>
    <message id="quitApp">
        <source>Quit %1</source>
        <translation>Quit %1</translation>
    </message>
    <message id="touchIdHasBeenDisabledFor">
        <source>Fingerprint verification has been turned off for %1</source>
        <translation>Fingerprint verification has been turned off for %1</translation>
    </message>
    <message id="touchIdCouldntBeDisabledTryAgain">
        <source>Fingerprint verification couldn't be turned off. Try again.</source>
        <translation>Fingerprint verification couldn't be turned off. Try again.</translation>
    </message>
    <message id="touchIdCouldntBeEnabledTryAgain">
        <source>Fingerprint verification couldn't be turned on. Try again.</source>
        <translation>Fingerprint verification couldn't be turned on. Try again.</translation>
    </message>
    <message id="theAccountYouSignedInWithDoesNotMatchTheQuarnelAcountYouAreModifyingTryAgainWithMatchingCredentials">
        <source>The account you signed in with doesn't match the Quarnel account you're changing. Try again with matching credentials.</source>
        <translation>The account you signed in with doesn't match the Quarnel account you're changing. Try again with matching credentials.</translation>
    </message>
    <message id="touchIdWasnTFoundOnYourDeviceConnectATouchIdDeviceSuchAsAMagicKeyboardWithTouchIdThenTryAgain">
        <source>No fingerprint reader was found on this device. Connect a fingerprint reader, then try again.</source>
        <translation>No fingerprint reader was found on this device. Connect a fingerprint reader, then try again.</translation>
    </message>
    <message id="linkCouldntBeOpened">
        <source>This page couldn't be opened. Open it in your browser: %1</source>
        <translation>This page couldn't be opened. Open it in your browser: %1</translation>
    </message>
    <message id="settingsCouldntBeOpenedTouchID">
        <source>Fingerprint settings couldn't be opened. Add a fingerprint in your system's user settings, or run fprintd-enroll in a terminal.</source>
        <translation>Fingerprint settings couldn't be opened. Add a fingerprint in your system's user settings, or run fprintd-enroll in a terminal.</translation>
    </message>
    <message id="settingsCouldntBeOpenedPassword">
        <source>Password settings couldn't be opened. Set a password for your account in your system's settings and turn on the screen lock.</source>
        <translation>Password settings couldn't be opened. Set a password for your account in your system's settings and turn on the screen lock.</translation>
    </message>
    <message id="settingsCouldntBeOpenedSoftwareUpdate">
        <source>Software updates couldn't be opened. Install the available updates with your system's software updater.</source>
        <translation>Software updates couldn't be opened. Install the available updates with your system's software updater.</translation>
    </message>
    <message id="accessibleWarning">
        <source>Warning</source>
        <translation>Warning</translation>
    </message>
    <message id="accessibleCheckPassed">
        <source>Passed</source>
        <translation>Passed</translation>
    </message>
</context>
</TS>
