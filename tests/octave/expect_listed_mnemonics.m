function expect_listed_mnemonics(T)
% EXPECT_LISTED_MNEMONICS  Every identifier T has seen raised is listed, by
% its mnemonic, in its function's help (the path's are those of
% fused_precision, as its help says).
for id = T.ids()
  parts = strsplit(strrep(id{1}, 'fused_precision_path:', 'fused_precision:'), ':');
  T.ok(numel(parts) == 2 && ~isempty(regexp(evalc(['help ' parts{1}]), ['\<' parts{2} '\>'], 'once')), ...
       ['help ' parts{1} ' lists ' parts{2}]);
end
end
