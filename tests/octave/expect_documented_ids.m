function expect_documented_ids(T, name, banner)
% EXPECT_DOCUMENTED_IDS  help NAME prints BANNER and lists every identifier seen.
%   Every identifier T has seen raised and every NAME:... identifier the help
%   text lists must have the form component:mnemonic that MATLAB accepts.
ids = T.ids();
helpText = evalc(['help ' name]);
listed = unique(regexp(helpText, [name ':\w+'], 'match'));
for id = [ids(:)', listed(:)']
  T.ok(~isempty(regexp(id{1}, '^[A-Za-z]\w*:[A-Za-z]\w*$', 'once')), ['well-formed identifier ' id{1}]);
end
for id = ids(:)'
  T.ok(any(strcmp(id{1}, listed)), ['help lists ' id{1}]);
end
T.ok(~isempty(strfind(helpText, banner)), ['help ' name ' prints the help text']);
end
