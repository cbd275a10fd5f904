# Removes the installed Norvaxis Check, whichever build of it is installed.
#
#   powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\remove-nvxcheck.ps1
#
# Every build has a product code of its own, so a removal by one build's code (or by
# one build's .msi) fails with 1605 where another build is installed. This script
# asks Windows Installer which products carry the upgrade code that every build
# shares (its RelatedProducts, which only reads the registration; Win32_Product
# would check and repair every product it lists), and removes each with /x,
# quietly and without a restart (/qn /norestart), with a verbose log of each in
# the Logs folder of the package's folder under Program Files, which it makes when it
# is missing (%ProgramFiles%\Norvaxis Check\Logs\nvxcheck-remove-{PRODUCT-CODE}.log),
# where only Administrators and SYSTEM may write: a log in %TEMP% could be made
# first, and held open, by any local user when it runs as SYSTEM.
#
# Exit status: msiexec's (0 removed; 3010 removed, and a restart finishes it; 1618
# another installation is running; ...), the first failure's when there were two;
# 0 with a line saying so when no Norvaxis Check is installed, since what the removal
# is for holds; 1 when Windows Installer could not be asked. Run as Administrator,
# in 32-bit or 64-bit PowerShell alike. Windows PowerShell 2.0 and later.

# Written in when the release is packaged, from its packages.
$UpgradeCode = '@UPGRADE_CODE@'
# msiexec's arguments; {0} is the product code, {1} the log.
$Removal = '/x {0} /qn /norestart /l*v "{1}"'
# Under Program Files only Administrators and SYSTEM may make a folder; a 32-bit
# PowerShell names Program Files (x86).
$Logs = Join-Path $env:ProgramFiles 'Norvaxis Check\Logs'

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
    $products = @()
    $count = Get-InstallerValue $related 'Count' @()
    for ($index = 0; $index -lt $count; $index++) {
        $products += [string] (Get-InstallerValue $related 'Item' @($index))
    }
} catch {
    Write-Output "Windows Installer could not be asked for Norvaxis Check: $($_.Exception.Message)"
    exit 1
}

if ($products.Count -eq 0) {
    Write-Output 'Norvaxis Check is not installed: nothing to remove.'
    exit 0
}

if (-not (Test-Path -LiteralPath $Logs)) { New-Item -ItemType Directory -Path $Logs | Out-Null }
$status = 0
foreach ($product in $products) {
    $version = Get-InstallerValue $installer 'ProductInfo' @($product, 'VersionString')
    $arguments = $Removal -f $product, (Join-Path $Logs "nvxcheck-remove-$product.log")
    $run = Start-Process -FilePath msiexec.exe -ArgumentList $arguments -Wait -PassThru
    $code = $run.ExitCode
    if ($code -eq 0) {
        Write-Output "Removed Norvaxis Check $version ($product)."
    } elseif ($code -eq 3010) {
        Write-Output "Removed Norvaxis Check $version ($product); a restart finishes the removal (3010)."
    } else {
        Write-Output "Norvaxis Check $version ($product) was not removed: msiexec $arguments ended with $code."
    }
    if ($status -eq 0 -or ($status -eq 3010 -and $code -ne 0)) {
        $status = $code
    }
}
exit $status
