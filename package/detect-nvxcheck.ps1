# Tells a deployment tool whether this release of Norvaxis Check, or a later one, is
# installed: a detection script for Configuration Manager and Intune, which take an
# exit status of 0 with any output as "installed" and 0 without output as "not
# installed"; Configuration Manager takes any other status as a failed detection.
#
#   powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\detect-nvxcheck.ps1
#
# It prints one line, and only when a product with the upgrade code that every build
# shares is installed at this release's version or higher: an older version is "not
# installed", so the tool installs the new package over it, which upgrades it. Any
# build of the version counts, whatever its product code. It ends with 0 when it
# could ask Windows Installer. When it cannot (unsigned, under an enforced application
# control policy PowerShell runs it in ConstrainedLanguage mode and refuses the COM
# object), it writes why on standard error and ends with 1: never "not installed",
# which would have the tool install again at every evaluation. Windows PowerShell 2.0
# and later, 32-bit or 64-bit.

# Written in when the release is packaged, from its packages.
$UpgradeCode = '@UPGRADE_CODE@'
$Deployed = [version] '@VERSION@'

function Get-InstallerValue($Object, [string] $Name, [object[]] $Arguments) {
    # The installer's objects have no type information that PowerShell 2.0 can bind
    # properties with; asked by name, they answer. The comma hands a list
    # (RelatedProducts' StringList) back whole, where PowerShell would unroll it.
    ,($Object.GetType().InvokeMember($Name, [System.Reflection.BindingFlags]::GetProperty,
        $null, $Object, $Arguments))
}

try {
    $installer = New-Object -ComObject WindowsInstaller.Installer -ErrorAction Stop
    $related = Get-InstallerValue $installer 'RelatedProducts' @($UpgradeCode)
    $count = Get-InstallerValue $related 'Count' @()
    for ($index = 0; $index -lt $count; $index++) {
        $product = [string] (Get-InstallerValue $related 'Item' @($index))
        $installed = [string] (Get-InstallerValue $installer 'ProductInfo' @($product, 'VersionString'))
        if ($installed -and ([version] $installed) -ge $Deployed) {
            Write-Output "Norvaxis Check $installed is installed ($product)."
            break
        }
    }
} catch {
    # One line on standard error; where the language mode refuses the console's
    # method too, PowerShell's own error record.
    $message = "Windows Installer could not be asked for Norvaxis Check: $($_.Exception.Message)"
    try { [Console]::Error.WriteLine($message) } catch { Write-Error $message }
    exit 1
}
exit 0
