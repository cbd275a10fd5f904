# Repairs the installed Norvaxis Check, whichever build of it is installed: the
# remediation that goes with check-nvxcheck.ps1 (an Intune remediation's script, or a
# Configuration Manager configuration item's remediation script).
#
#   powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\repair-nvxcheck.ps1
#
# It asks Windows Installer for the product of the upgrade code that every build
# shares (RelatedProducts, the newest version when there are more) and reinstalls it
# by its product code, quietly and without a restart, with a verbose log in the Logs
# folder of the package's folder under Program Files (made when it is missing), where
# only Administrators and SYSTEM may write: REINSTALL=ALL
# REINSTALLMODE=amus, /qn /norestart, %ProgramFiles%\Norvaxis Check\Logs\nvxcheck-repair.log ($Repair).
# That copies nvxcheck.exe again, creates the entry again when it is missing and sets
# its recovery actions and required privileges again. Windows keeps a copy of the
# package without its files, so the package itself must be where it was installed
# from (Windows Installer's InstallSource: the share of a Group Policy assignment, the
# content of a Configuration Manager or Intune deployment, the folder msiexec was run
# in); the script prints that place first. When the package is not there, msiexec
# ends with 1612: put it back there, or install the package again from where it is.
#
# A paused Norvaxis Check is taken for maintenance and left as it is (it says so and
# ends with 0). Exit status: msiexec's (0 repaired; 3010 repaired, and a restart
# finishes it; 1612 the package is not at its source; 1618 another installation is
# running; ...); 1 when no Norvaxis Check is installed (install the package; a repair
# cannot) or Windows Installer could not be asked (unsigned, under an enforced
# application control policy, as for the check). Run as Administrator or as SYSTEM.
# Windows PowerShell 2.0 and later, 32-bit or 64-bit.

# Written in when the release is packaged, from its packages and its sources.
$UpgradeCode = '@UPGRADE_CODE@'
$ServiceName = '@SERVICE_NAME@'
# msiexec's arguments; {0} is the product code, {1} the log.
$Repair = '/i {0} REINSTALL=ALL REINSTALLMODE=amus /qn /norestart /l*v "{1}"'
# Under Program Files only Administrators and SYSTEM may make a folder; a 32-bit
# PowerShell names Program Files (x86).
$Logs = Join-Path $env:ProgramFiles 'Norvaxis Check\Logs'
$Log = Join-Path $Logs 'nvxcheck-repair.log'

function Get-InstallerValue($Object, [string] $Name, [object[]] $Arguments) {
    # The installer's objects have no type information that PowerShell 2.0 can bind
    # properties with; asked by name, they answer. The comma hands a list
    # (RelatedProducts' StringList) back whole, where PowerShell would unroll it.
    ,($Object.GetType().InvokeMember($Name, [System.Reflection.BindingFlags]::GetProperty,
        $null, $Object, $Arguments))
}

$service = Get-WmiObject -Class Win32_Service -Filter "Name='$ServiceName'" -ErrorAction SilentlyContinue
if ($service -and $service.State -eq 'Paused') {
    Write-Output "$ServiceName is paused, taken for maintenance: not repaired. Continue it (sc.exe continue `"$ServiceName`") to end the maintenance."
    exit 0
}

try {
    $installer = New-Object -ComObject WindowsInstaller.Installer -ErrorAction Stop
    $related = Get-InstallerValue $installer 'RelatedProducts' @($UpgradeCode)
    $count = Get-InstallerValue $related 'Count' @()
    $product = $null
    $newest = $null
    for ($index = 0; $index -lt $count; $index++) {
        $code = [string] (Get-InstallerValue $related 'Item' @($index))
        $installed = [string] (Get-InstallerValue $installer 'ProductInfo' @($code, 'VersionString'))
        if ($installed -and ($null -eq $newest -or ([version] $installed) -gt $newest)) {
            $product = $code
            $newest = [version] $installed
        }
    }
    if ($product) {
        $source = [string] (Get-InstallerValue $installer 'ProductInfo' @($product, 'InstallSource'))
        $package = [string] (Get-InstallerValue $installer 'ProductInfo' @($product, 'PackageName'))
    }
} catch {
    Write-Output "Windows Installer could not be asked for Norvaxis Check: $($_.Exception.Message)"
    exit 1
}

if (-not $product) {
    Write-Output 'Norvaxis Check is not installed: nothing to repair; install the package.'
    exit 1
}

Write-Output "Repairing Norvaxis Check $newest ($product) from its package $package in $source, which must be there."
if (-not (Test-Path -LiteralPath $Logs)) { New-Item -ItemType Directory -Path $Logs | Out-Null }
$arguments = $Repair -f $product, $Log
$run = Start-Process -FilePath msiexec.exe -ArgumentList $arguments -Wait -PassThru
$code = $run.ExitCode
if ($code -eq 0) {
    Write-Output "Repaired Norvaxis Check $newest ($product); the log: $Log"
} elseif ($code -eq 3010) {
    Write-Output "Repaired Norvaxis Check $newest ($product); a restart finishes the repair (3010)."
} elseif ($code -eq 1612) {
    Write-Output "Not repaired: the package $package is not in $source (1612). Put it back there, or install the package again from where it is."
} else {
    Write-Output "Norvaxis Check $newest ($product) was not repaired: msiexec $arguments ended with $code; the log: $Log"
}
exit $code
