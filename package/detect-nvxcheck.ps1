# Tells a deployment tool whether this release of Norvaxis Check, or a later one, is
# installed: a detection script for Configuration Manager and Intune, which take an
# exit status of 0 with any output as "installed" and 0 without output as "not
# installed".
#
#   powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\detect-nvxcheck.ps1
#
# It prints one line, and only when a product with the upgrade code that every build
# shares is installed at this release's version or higher: an older version is "not
# installed", so the tool installs the new package over it, which upgrades it. Any
# build of the version counts, whatever its product code. It always ends with 0; when
# Windows Installer cannot be asked, it prints nothing, and the install that follows
# tells what is wrong. Windows PowerShell 2.0 and later, 32-bit or 64-bit.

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
    $installer = New-Object -ComObject WindowsInstaller.Installer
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
    # Nothing printed: not detected.
}
exit 0
