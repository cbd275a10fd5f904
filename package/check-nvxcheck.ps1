# Checks that Norvaxis Check is installed and watches "Norvaxis": a health check for a
# fleet's tools, a Configuration Manager configuration item's discovery script (its
# output compared with the rule "Equals Healthy") and the detection script of an
# Intune remediation (exit status 1: an issue found, so the remediation runs).
#
#   powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\check-nvxcheck.ps1
#
# It prints one line for each finding and ends with 1, or prints "Healthy" and ends
# with 0 when it finds nothing:
#   - the service entry exists, starts automatically and runs (a paused one is a
#     finding of its own: it watches nothing until it is continued or restarted);
#   - its path is the package's nvxcheck.exe, where Windows Installer put it;
#   - its recovery actions are set (a restart after each failure, the count reset
#     after a day, stops with an error included) and so are its required privileges:
#     a rolled-back upgrade can leave an entry without them;
#   - a product of the upgrade code is installed at this release's version or later;
#     an entry without one was made by "nvxcheck -install", and the line says so.
# When Windows Installer cannot be asked (unsigned, under an enforced application
# control policy PowerShell runs it in ConstrainedLanguage mode and refuses the COM
# object), it prints that line alone and ends with 1, as the detection script fails:
# sign it where such a policy is enforced. Run as Administrator or as SYSTEM.
# Windows PowerShell 2.0 and later, 32-bit or 64-bit.

# Written in when the release is packaged, from its packages and its sources.
$UpgradeCode = '@UPGRADE_CODE@'
$Deployed = [version] '@VERSION@'
$ServiceName = '@SERVICE_NAME@'
$Components = @(@COMPONENT_CODES@)
$RestartDelayMs = @RESTART_DELAY_MS@
$FailureResetSeconds = @FAILURE_RESET_SECONDS@
$RequiredPrivileges = @(@REQUIRED_PRIVILEGES@)

function Get-InstallerValue($Object, [string] $Name, [object[]] $Arguments) {
    # The installer's objects have no type information that PowerShell 2.0 can bind
    # properties with; asked by name, they answer. The comma hands a list
    # (RelatedProducts' StringList) back whole, where PowerShell would unroll it.
    ,($Object.GetType().InvokeMember($Name, [System.Reflection.BindingFlags]::GetProperty,
        $null, $Object, $Arguments))
}

$findings = @()

# The product, and where it put nvxcheck.exe.
$product = $null
$none = $false
$keyFile = $null
try {
    $installer = New-Object -ComObject WindowsInstaller.Installer -ErrorAction Stop
    $related = Get-InstallerValue $installer 'RelatedProducts' @($UpgradeCode)
    $count = Get-InstallerValue $related 'Count' @()
    $older = @()
    for ($index = 0; $index -lt $count; $index++) {
        $code = [string] (Get-InstallerValue $related 'Item' @($index))
        $installed = [string] (Get-InstallerValue $installer 'ProductInfo' @($code, 'VersionString'))
        if ($installed -and ([version] $installed) -ge $Deployed) {
            $product = $code
        } else {
            $older += "$installed ($code)"
        }
    }
    if ($product) {
        foreach ($component in $Components) {
            $path = [string] (Get-InstallerValue $installer 'ComponentPath' @($product, $component))
            if ($path) { $keyFile = $path }
        }
    } elseif ($older.Count -gt 0) {
        $findings += "Norvaxis Check $($older -join ', ') is installed, older than $Deployed."
    } else {
        $none = $true
    }
} catch {
    # Nothing more is asked: under ConstrainedLanguage the checks below would fail too.
    Write-Output "Windows Installer could not be asked for Norvaxis Check: $($_.Exception.Message)"
    exit 1
}

# The entry, as the service manager has it.
$service = Get-WmiObject -Class Win32_Service -Filter "Name='$ServiceName'" -ErrorAction SilentlyContinue
$key = "HKLM:\SYSTEM\CurrentControlSet\Services\$ServiceName"
if ($none -and $service) {
    # The line a fleet's report is searched for: the machines still on "-install".
    $findings += "$ServiceName is an entry made by `"nvxcheck -install`", with no package installed: move it to the package (move-to-package.cmd)."
} elseif ($none) {
    $findings += "No Norvaxis Check package is installed (upgrade code $UpgradeCode)."
}
if ($null -eq $service) {
    $findings += "There is no service `"$ServiceName`": nothing watches `"Norvaxis`"."
} else {
    if ($service.StartMode -ne 'Auto') {
        $findings += "$ServiceName does not start automatically (its start type: $($service.StartMode))."
    }
    if ($service.State -eq 'Paused') {
        $findings += "$ServiceName is paused: it watches nothing until it is continued or restarted."
    } elseif ($service.State -ne 'Running') {
        $findings += "$ServiceName is not running ($($service.State))."
    }
    if ($keyFile -and $service.PathName -ne "`"$keyFile`"") {
        $findings += "$ServiceName runs $($service.PathName), not the package's `"$keyFile`"."
    } elseif ($product -and -not $keyFile) {
        $findings += "The package's nvxcheck.exe is not where Windows Installer put it ($ServiceName runs $($service.PathName))."
    }

    # The recovery actions as the service manager keeps them: the reset period, two
    # unused fields, the number of actions and one more, then a type and a delay for
    # each action (a restart is type 1).
    $values = Get-ItemProperty -LiteralPath $key -ErrorAction SilentlyContinue
    $actions = $null
    if ($values) { $actions = $values.FailureActions }
    $restarts = $false
    if ($actions -and $actions.Length -ge 20) {
        $reset = [BitConverter]::ToUInt32($actions, 0)
        $number = [BitConverter]::ToUInt32($actions, 12)
        $restarts = ($number -gt 0) -and ($reset -eq $FailureResetSeconds) -and ($actions.Length -ge 20 + 8 * $number)
        for ($index = 0; $restarts -and $index -lt $number; $index++) {
            $type = [BitConverter]::ToUInt32($actions, 20 + 8 * $index)
            $delay = [BitConverter]::ToUInt32($actions, 24 + 8 * $index)
            $restarts = ($type -eq 1) -and ($delay -eq $RestartDelayMs)
        }
    }
    if (-not $restarts) {
        $findings += "$ServiceName's recovery actions are not set (a restart after $RestartDelayMs ms at every failure, reset after $FailureResetSeconds s): sc.exe qfailure `"$ServiceName`" shows them."
    } elseif (-not ($values.FailureActionsOnNonCrashFailures -eq 1)) {
        $findings += "$ServiceName is restarted after a crash only, not after a stop with an error: sc.exe qfailureflag `"$ServiceName`" shows it."
    }
    $privileges = @()
    if ($values -and $values.RequiredPrivileges) { $privileges = @($values.RequiredPrivileges) }
    if (($privileges -join ',') -ne ($RequiredPrivileges -join ',')) {
        $findings += "$ServiceName's required privileges are not set to $($RequiredPrivileges -join ', ') alone: sc.exe qprivs `"$ServiceName`" shows them."
    }
}

if ($findings.Count -eq 0) {
    Write-Output 'Healthy'
    exit 0
}
foreach ($finding in $findings) { Write-Output $finding }
exit 1
