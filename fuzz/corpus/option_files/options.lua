OptionInfoList["WIDTH"] = 1600
OptionInfoList["HEIGHT"] = 900;
CmdOnOffList["/fog"] = 2.9
OptionInfoList["DX9DEVICEID"] = "{00000000-0000-0000-0000-000000000000}"
OptionInfoList["Bgm_Volume"] = nan
