function expect_rejected(T, name, cases, good, maxOutputs)
% EXPECT_REJECTED  Every bad call of module NAME raises its error, untouched inputs.
%   Each row {mnemonic, args, what} of CASES must raise NAME:mnemonic with no
%   output and with one, and leave every argument bit for bit as it was; GOOD
%   (a valid argument list) called with one output more than MAXOUTPUTS
%   (default 1) must raise NAME:nargout.
%   A fourth column, where there is one, is text the message must contain.
if nargin < 5
  maxOutputs = 1;
end
f = str2func(name);
for c = 1:size(cases, 1)
  [mnemonic, args, what] = cases{c, 1:3};
  text = '';
  if size(cases, 2) >= 4
    text = cases{c, 4};
  end
  for nout = 0:1
    snaps = cellfun(@snapshot, args, 'UniformOutput', false);
    label = sprintf('%s with %d outputs', what, nout);
    T.error([name ':' mnemonic], @() callWith(f, nout, args), label, text);
    T.unchanged(args, snaps, label);
  end
end
snaps = cellfun(@snapshot, good, 'UniformOutput', false);
label = sprintf('%d outputs', maxOutputs + 1);
T.error([name ':nargout'], @() callWith(f, maxOutputs + 1, good), label);
T.unchanged(good, snaps, label);
end

function callWith(f, nout, args)
if nout == 0
  f(args{:});
else
  out = cell(1, nout);
  [out{:}] = f(args{:}); %#ok<NASGU>
end
end
