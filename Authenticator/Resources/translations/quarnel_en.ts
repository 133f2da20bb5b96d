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
    <message id="enableTouchID">
        <source>Turn on fingerprint verification</source>
        <translation>Turn on fingerprint verification</translation>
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
    <message id="defaultForVelkTidelock">
        <source>Default for Velk Tidelock</source>
        <translation>Default for Velk Tidelock</translation>
    </message>
    <message id="yourAccountNowHasTouchIDEnabled">
        <source>Your account now uses fingerprint verification.</source>
        <translation>Your account now uses fingerprint verification.</translation>
    </message>
</context>
</TS>
