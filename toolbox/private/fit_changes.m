function C = fit_changes(Theta, fusion)
% FIT_CHANGES  The changes between layers a fit's penalty speaks of, counted by LAYER_CHANGES.
%
%   C = FIT_CHANGES(THETA, FUSION), FUSION 'chain', 'all' or 'group' (the
%   fit's 'Fusion'; a fit itself gives its FIT.options.Fusion, 'chain'
%   where it has none), is LAYER_CHANGES(THETA, PAIRS) with the layer pairs and
%   kinds of change that penalty is about:
%     'chain'  consecutive layers (ordered stages or time points); an edge
%              that appears, vanishes or changes value
%     'all'    every pair of layers (conditions without an order); the same
%              three kinds
%     'group'  every pair of layers; only an edge that appears or vanishes:
%              the group penalty ties which edges exist, not their values,
%              so values that differ are no finding (C.value is empty, and
%              an edge in both layers counts in C.stay)
%   (the kinds' orders and limits come from the core: FUSION_KIND). C has
%   LAYER_CHANGES's fields and fusion, ordered (true for 'chain'), values
%   (false where differing values are no change),
%   kinds (the kinds counted) and changed (the sorted linear indices i > j
%   of the pairs of variables that change anywhere). Reports, edge lists and
%   exports all count by this, so that their numbers agree.
  if isstruct(fusion)
    fit = fusion;
    fusion = 'chain';
    if isfield(fit, 'options') && isstruct(fit.options) && isfield(fit.options, 'Fusion') && ...
       any(strcmp(fit.options.Fusion, {fusion_kind().name}))
      fusion = fit.options.Fusion;
    end
  end
  K = numel(Theta);
  if ~iscell(Theta)
    K = size(Theta, 3);
  end
  kind = fusion_kind(fusion);
  ordered = kind.ordered;
  if ordered
    pairs = [1:K - 1; 2:K];
  elseif K > 1
    pairs = nchoosek(1:K, 2).';
  else
    pairs = zeros(2, 0);
  end
  C = layer_changes(Theta, pairs);
  C.kinds = {'appear', 'vanish', 'value'};
  C.values = kind.values;
  if ~kind.values
    C.kinds = {'appear', 'vanish'};
    for t = 1:size(pairs, 2)
      C.stay(t) = C.stay(t) + numel(C.value{t});
      C.value{t} = zeros(0, 1);
      C.count(t) = numel(C.appear{t}) + numel(C.vanish{t});
    end
    C.total = sum(C.count);
  end
  C.fusion = fusion;
  C.ordered = ordered;
  C.changed = unique(vertcat(zeros(0, 1), C.appear{:}, C.vanish{:}, C.value{:}));
end
